#pragma once
// The passive port range as last set at a server start (1025 to 65535 until then).

void PassivePortsInit();
void PassivePortsDone();
// Stores the range when last >= first and first >= 0; 0 stands for 1025 (first) and 65535 (last).
void SetPassivePortRange(int first, int last);
void GetPassivePortRange(int& first, int& last);
