# The exports of TIDELNK.DLL: name, ordinal, the bytes of its arguments on 32-bit x86 (the
# stdcall decoration), and its convention.  The header's functions come first, at ordinals
# 1 to 19 in the header's order; the extensions follow, each new one at the next ordinal
# (IRWATCHHANDLE and IRUNWATCHHANDLE are Windows' own: libtidelnk.so has no such calls).
set(TIDELNK_EXPORTS
  IRONLINE 1 0 stdcall        IROPEN 2 0 stdcall          IRCLOSE 3 0 stdcall
  IRCONNECT 4 0 stdcall       IRSENDFILE 5 8 stdcall      IRSENDCOMMAND 6 8 stdcall
  IRRECEIVEFILE 7 8 stdcall   IRDIR 8 8 stdcall           IRBACKUP 9 4 stdcall
  IRRESTORE 10 4 stdcall      IRSETMODEL 11 4 stdcall     IRGETMODEL 12 0 stdcall
  IRFILETRANSFER 13 16 stdcall IRGET 14 4 stdcall         IRQUERYTOBUFF 15 8 stdcall
  IRERROR 16 4 stdcall        IRPASSWORD 17 4 stdcall     IRSHOWCONFIG 18 0 stdcall
  WEP 19 4 stdcall
  IRWATCHFD 20 16 stdcall       IRUNWATCHFD 21 4 stdcall      IRPOSTQUIT 22 4 stdcall
  IRSETTRACE 23 8 stdcall       IRPORTERROR 24 8 stdcall      IRCANCEL 25 0 stdcall
  IRSETPORT 26 4 stdcall        IRGETPORT 27 0 stdcall        IRSETDEVICE 28 8 stdcall
  IRSETTINGSERROR 29 8 stdcall  IRSETTINGSPATH 30 8 stdcall   IRLISTCOMPLETE 31 0 stdcall
  IRCANCELLED 32 0 stdcall      IRSETPROGRESS 33 12 stdcall   IRINTERRUPTWATCH 34 12 stdcall
  IRLISTEDFILE 35 4 stdcall     IRGETDEVICE 36 12 stdcall     IRPASSWORDREMEMBERED 37 0 stdcall
  IRFORGETPASSWORD 38 0 stdcall IRRECEIVEIMAGE 39 8 stdcall
  IRFETCHIMAGE 40 8 stdcall     IRSENDASFILE 41 8 stdcall     IRCONNECTOUTCOME 42 0 stdcall
  IRSYSTEMFILE 43 8 stdcall     IRDEVICESOURCE 44 4 stdcall
  IRWATCHHANDLE 45 12 stdcall   IRUNWATCHHANDLE 46 4 stdcall)

# Writes `file`: a module-definition file of the exports.  With `decorated`, stdcall names
# carry their @bytes, as the 32-bit objects name them (the linker's --kill-at exports them
# undecorated; the import libraries keep the decorated names callers link against).
function(tidelnk_write_def file decorated)
  set(text "LIBRARY TIDELNK.DLL\nEXPORTS\n")
  set(entries ${TIDELNK_EXPORTS})
  list(LENGTH entries count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 4)
    math(EXPR j1 "${i} + 1")
    math(EXPR j2 "${i} + 2")
    math(EXPR j3 "${i} + 3")
    list(GET entries ${i} name)
    list(GET entries ${j1} ordinal)
    list(GET entries ${j2} bytes)
    list(GET entries ${j3} convention)
    if(decorated AND convention STREQUAL "stdcall")
      string(APPEND text "  ${name}@${bytes} @${ordinal}\n")
    else()
      string(APPEND text "  ${name} @${ordinal}\n")
    endif()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
