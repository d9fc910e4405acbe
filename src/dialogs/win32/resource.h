// The ids of the dialogs' resources in TIDELNK.DLL (dialogs.rc).
#pragma once

// Ties the dialog code to its resource templates: the progress window, for one, opens its dialog
// and reaches its controls through these numbers, which the templates must share.
#define IDI_LINK 100
#define IDD_PROGRESS 200
#define IDD_PASSWORD 201
#define IDD_CONFIG 202

#define IDC_ICON_PICTURE 1000
#define IDC_STATUS 1001
#define IDC_TITLE 1002
#define IDC_BAR 1003
#define IDC_PERCENT 1004
#define IDC_DETAIL 1005
#define IDC_RETRIES 1006
#define IDC_BANNER 1007
#define IDC_PROMPT 1010
#define IDC_PASSWORD 1011
#define IDC_REMEMBER 1012
#define IDC_MODEL_LABEL 1020
#define IDC_MODEL 1021
#define IDC_PORT_LABEL 1022
#define IDC_PORT 1023
#define IDC_PORT_PROBLEM 1024
#define IDC_PORTS_HERE 1025
