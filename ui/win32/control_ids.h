#pragma once
// The controls' IDs, named after the controls' names, so that tests and automation tools find a
// control by name (GetDlgItem(window, IDC_PortComboBox)). The window classes carry the forms' names.
//
// Main window, class "TMainForm".
#define IDC_GroupBox1 1001
#define IDC_PortComboBox 1002
#define IDC_FindPortButton 1003
#define IDC_BlowUpdateButton 1004
#define IDC_WaveUpdateButton 1005
#define IDC_ReadButton 1006
#define IDC_OpenFileButton 1007
#define IDC_GetSerialButton 1008
#define IDC_GetVersionButton 1009
#define IDC_Memo1 1010
#define IDC_SaveProgress 1011

// The about box in the main window's system menu (a system command: a multiple of 16 below 0xF000).
#define IDM_AboutBox 0x0010

// Resources of velsa-gui.exe.
#define IDI_Velsa 1
