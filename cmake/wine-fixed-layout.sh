#!/bin/sh
# Runs a Windows program under Wine with the address space laid out without
# randomisation. Wine maps the shared user data page at a fixed address,
# 0x7ffe0000; with randomisation, now and then something of the Linux
# process already sits there, and the program fails before it starts:
# status 1, no output, and only Wine's "failed to map the shared user data:
# c0000018". The setting is inherited, so every program started under Wine
# in turn has the same fixed layout.
exec setarch "$(uname -m)" -R wine "$@"
