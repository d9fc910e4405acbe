// IRCANCEL (tidelnk_ext.h) and IRSHOWCONFIG (tidelnk.h) come with the dialogs; until the
// library has them, the tool links without them and does without: Ctrl-C then ends a
// transfer at once, and `config` without options says that the dialog is missing.
#pragma once

#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

extern "C" {
__attribute__((weak)) void IRCANCEL(void);
__attribute__((weak)) void IRSHOWCONFIG(void);
}
