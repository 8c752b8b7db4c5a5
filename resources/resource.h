// Resource ids of the console: dialogs, controls, strings, icons and menu commands.
#pragma once

// Numbers the console's resources in separate ranges: dialogs, string and icon from 100 to 128,
// controls from 1000 without a gap.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QUORVELTEST_DIALOG 102
#define IDR_MAINFRAME 128

// The low four bits are clear, as Windows needs of an id added to a system menu.
#define IDM_ABOUTBOX 0x0010

#define IDC_BOARD_NO 1000
#define IDC_MODE_PIO 1001
#define IDC_MODE_ADC 1002
#define IDC_MODE_STN 1003
#define IDC_DIR_A 1004
#define IDC_DIR_B 1005
#define IDC_DIR_C 1006
#define IDC_SET_DIR_A 1007
#define IDC_SET_DIR_B 1008
#define IDC_SET_DIR_C 1009
#define IDC_OUT_A 1010
#define IDC_OUT_B 1011
#define IDC_OUT_C 1012
#define IDC_OUTPUT_A 1013
#define IDC_COMMAND 1014
#define IDC_DIR_LABEL_A 1015
#define IDC_OUTPUT_B 1016
#define IDC_OUTPUT_C 1017
// The input ids run C, B, A, so a port's id cannot be reached by counting up from A.
#define IDC_INPUT_C 1018
#define IDC_INPUT_B 1019
#define IDC_INPUT_A 1020
#define IDC_IN_A 1021
#define IDC_IN_B 1022
#define IDC_IN_C 1023
#define IDC_RESPONSE 1024
#define IDC_START_ADDR 1025
#define IDC_SEND_TEXT 1026
#define IDC_LCD_SEND 1027
#define IDC_IO_LABEL_A 1028
#define IDC_CHANNEL 1029
#define IDC_AD_INPUT 1030
#define IDC_AD_VALUE 1031
#define IDC_CHANNEL_LABEL 1032
#define IDC_AD_GROUP 1033
#define IDC_START_ADDR_LABEL 1034
#define IDC_SEND_TEXT_LABEL 1035
#define IDC_LCD_GROUP 1036
#define IDC_CHECKSUM 1037
#define IDC_NO_RESPONSE 1038
