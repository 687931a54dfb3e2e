#!/usr/bin/env python3
"""zip-folder.py ZIP BASE TOP EPOCH: packs BASE/TOP and all below it into
ZIP, so that the same files give the same zip byte for byte: names in
sorted order, every entry dated EPOCH (seconds, UTC), fixed attributes,
deflate at level 9."""
import os
import sys
import time
import zipfile


def main():
    zip_path, base, top, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    # A zip date holds no year before 1980.
    date = time.gmtime(max(epoch, 315532800))[:6]
    names = []
    for folder, dirs, files in os.walk(os.path.join(base, top)):
        rel = os.path.relpath(folder, base).replace(os.sep, "/")
        names.append(rel + "/")
        names.extend(rel + "/" + f for f in files)
    tmp = zip_path + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time=date)
            info.create_system = 0  # MS-DOS attributes, as Windows reads them
            if name.endswith("/"):
                info.external_attr = 0x10  # a folder
                z.writestr(info, b"")
                continue
            info.external_attr = 0x20  # a file (archive bit)
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(base, name), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, zip_path)


if __name__ == "__main__":
    main()
