# SPDX-License-Identifier: MIT
# wxWidgets for Windows, built statically by scripts/build-windows; its
# wx-config is asked for the flags (with the prefix given, since the folder
# may have moved since it was built).
set(OSC_WXMSW_PREFIX "" CACHE PATH "wxMSW's install prefix (scripts/build-windows sets it)")
if(NOT EXISTS "${OSC_WXMSW_PREFIX}/bin/wx-config")
  message(FATAL_ERROR "No wxMSW at '${OSC_WXMSW_PREFIX}': build for Windows with scripts/build-windows")
endif()
set(wx_config sh ${OSC_WXMSW_PREFIX}/bin/wx-config --prefix=${OSC_WXMSW_PREFIX} --static=yes)
execute_process(COMMAND ${wx_config} --cxxflags OUTPUT_VARIABLE wx_cxxflags
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${wx_config} --libs core,base OUTPUT_VARIABLE wx_libs
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(wx_cxxflags UNIX_COMMAND "${wx_cxxflags}")
separate_arguments(wx_libs UNIX_COMMAND "${wx_libs}")
add_library(wxmsw INTERFACE)
# Only -I and -D: the resource compiler takes them too.
target_compile_options(wxmsw INTERFACE ${wx_cxxflags})
target_link_libraries(wxmsw INTERFACE ${wx_libs})
set(wxWidgets_LIBRARIES wxmsw)
