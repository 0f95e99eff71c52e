#!/usr/bin/env python3
"""Checks the dynamic symbol table of libostra.so.

Usage: check_exports.py LIBRARY FUNCTION_LIST_HEADER

The entry points, every forwarder (plain or parameter-typed) and libuv's
functions must be exported, and no call of the library to a forwarder or to
libuv may go through a dynamic relocation: inside a host that exports the same
names, such a call would bind to the host's copy.
"""
import re
import subprocess
import sys

LIBUV_USED = """uv_loop_init uv_run uv_loop_alive uv_loop_close uv_stop uv_async_init
uv_async_send uv_close uv_handle_set_data uv_handle_get_data uv_fs_open uv_fs_close
uv_fs_read uv_fs_write uv_fs_scandir uv_fs_scandir_next uv_fs_unlink uv_fs_mkdir
uv_fs_rmdir uv_fs_rename uv_fs_stat uv_fs_copyfile uv_fs_req_cleanup uv_fs_get_result
uv_fs_get_statbuf uv_req_set_data uv_req_get_data uv_buf_init uv_version
uv_version_string uv_strerror uv_err_name""".split()


def main():
    library, header = sys.argv[1], sys.argv[2]
    text = open(header).read()
    plain = re.findall(r"^\s*C\(\w+, (napi_\w+), \(", text, re.M)
    mangled = re.findall(r'^\s*CXX\(\w+, napi_\w+, "(\w+)", \(', text, re.M)

    nm = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                        capture_output=True, text=True).stdout
    exported = {}
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 3:
            exported[parts[2]] = parts[1]

    failures = []
    expected = (["PreInit", "Init", "_Z16InitNapiPointersP10napi_table"] + plain + mangled +
                LIBUV_USED)
    for name in expected:
        if exported.get(name) != "T":
            failures.append(f"not exported as a function: {name}")
    if len(plain) != 179 or len(mangled) != 17:
        failures.append(f"function list has {len(plain)} plain and {len(mangled)} mangled names")

    relocs = subprocess.run(["readelf", "-W", "-r", library], check=True,
                            capture_output=True, text=True).stdout
    for line in relocs.splitlines():
        match = re.search(r"\s((?:napi_|uv_|_Z\d+napi_)\w*)", line)
        if match:
            failures.append(f"dynamic relocation against {match.group(1)}")

    for failure in failures:
        print(failure)
    print(f"{len(expected) - len([f for f in failures if f.startswith('not exported')])} "
          f"of {len(expected)} expected symbols exported; {len(failures)} problems")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
