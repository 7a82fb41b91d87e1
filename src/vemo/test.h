// The board tests that the test menu runs: LED and DIP switches, camera, audio codec.
#pragma once

int Test_LED(int fd);
int Test_CCM(int fd);
int Test_CODEC(int fd);
int CCM_FromEthernetToPC(int fd);
