#!/usr/bin/env bash
# Fails when a Windows program imports a DLL that Windows itself does not ship
# (libgcc_s_seh-1.dll, libstdc++-6.dll, libwinpthread-1.dll, a Qt DLL, ...): such
# a program starts on the build machine and stops at once on a clean Windows.
#   scripts/check-windows-imports.sh PROGRAM.exe...
set -euo pipefail

# The system DLLs the programs may import, lower case.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|ws2_32|imm32|winmm|uxtheme|dwmapi|version|setupapi|cfgmgr32|msvcrt|shlwapi|userenv|netapi32|wtsapi32|d3d9|d3d11|d3d12|dxgi|dwrite|d2d1|bcrypt|crypt32|secur32|ntdll|mpr|authz|shcore|uiautomationcore|api-ms-win-[a-z0-9-]+)\.dll$'

status=0
for exe in "$@"; do
  [ -f "$exe" ] || { echo "check-windows-imports: $exe is missing" >&2; exit 1; }
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  foreign=$(grep -Ev "$allowed" <<<"$imports" || true)
  if [ -n "$foreign" ]; then
    echo "check-windows-imports: $(basename "$exe") imports DLLs that a clean Windows lacks:" $foreign >&2
    status=1
  else
    echo "check-windows-imports: $(basename "$exe") imports only Windows' own DLLs:" $imports
  fi
done
exit $status
