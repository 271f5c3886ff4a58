# What Windows and its administrators read from a program file: the icon
# (Explorer, the taskbar, Add/Remove Programs), the version resource
# (Explorer's Details tab, software inventories) and the manifest (runs as
# the invoking user, per-monitor DPI aware, made for Windows 10 and 11, long
# paths). scripts/check-windows-resources.sh reads them back.
#   relaycard_windows_resources(TARGET "File description")

set(RELAYCARD_PRODUCT "Relay Card Configuration")
set(RELAYCARD_PUBLISHER "relaycard developers")
set(RELAYCARD_COPYRIGHT "Copyright (C) 2026 the relaycard developers")
# Windows' four-part version: 2.2 is 2.2.0.0.
set(RELAYCARD_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    string(APPEND RELAYCARD_VERSION_QUAD .0)
  else()
    string(APPEND RELAYCARD_VERSION_QUAD .${PROJECT_VERSION_${part}})
  endif()
endforeach()
string(REPLACE . , RELAYCARD_VERSION_COMMAS ${RELAYCARD_VERSION_QUAD})

# The icon from the window's own pictures, made when CMake runs (icotool
# writes no date, so the same pictures give the same bytes).
find_program(RELAYCARD_ICOTOOL icotool REQUIRED)
set(RELAYCARD_ICON ${PROJECT_BINARY_DIR}/relaycard.ico)
set(icon_pictures)
foreach(size 16 24 32 48 64 128)
  list(APPEND icon_pictures ${PROJECT_SOURCE_DIR}/ui/images/icon_${size}.png)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon_pictures})
execute_process(COMMAND ${RELAYCARD_ICOTOOL} -c -o ${RELAYCARD_ICON} ${icon_pictures}
                RESULT_VARIABLE icon_status)
if(NOT icon_status EQUAL 0)
  message(FATAL_ERROR "icotool could not make ${RELAYCARD_ICON}")
endif()

# What the installer says of itself, for packaging/windows/relaycard.nsi.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/product.nsh CONTENT [[
!define PRODUCT "@RELAYCARD_PRODUCT@"
!define PUBLISHER "@RELAYCARD_PUBLISHER@"
!define COPYRIGHT "@RELAYCARD_COPYRIGHT@"
!define VERSION_QUAD "@RELAYCARD_VERSION_QUAD@"
]] @ONLY)

function(relaycard_windows_resources target description)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(manifest ${dir}/${target}.manifest)
  file(CONFIGURE OUTPUT ${manifest} CONTENT [[
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="relaycard.@name@" version="@RELAYCARD_VERSION_QUAD@" processorArchitecture="amd64"/>
  <description>@description@</description>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 10 and Windows 11 -->
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
    </windowsSettings>
  </application>
</assembly>
]] @ONLY)
  set(rc ${dir}/${target}.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT [[
#include <winver.h>
1 ICON "@RELAYCARD_ICON@"
1 24 "@manifest@"
1 VERSIONINFO
FILEVERSION @RELAYCARD_VERSION_COMMAS@
PRODUCTVERSION @RELAYCARD_VERSION_COMMAS@
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "@RELAYCARD_PUBLISHER@"
      VALUE "FileDescription", "@description@"
      VALUE "FileVersion", "@PROJECT_VERSION@"
      VALUE "InternalName", "@name@"
      VALUE "LegalCopyright", "@RELAYCARD_COPYRIGHT@"
      VALUE "OriginalFilename", "@name@.exe"
      VALUE "ProductName", "@RELAYCARD_PRODUCT@"
      VALUE "ProductVersion", "@PROJECT_VERSION@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
]] @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${RELAYCARD_ICON};${manifest}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
