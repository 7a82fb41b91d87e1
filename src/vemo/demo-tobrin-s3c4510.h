// The program shell: the PC address parser and the test table.
#pragma once

/* One row of the test table: the test and the name shown for it. */
struct TestEntry {
    int (*handler)(int fd);
    const char *name;
};

extern const TestEntry function[3];

/* Parses a dotted-decimal address into hostIP; 1 accepted, 0 rejected. */
int SetupHostIP(const char *text);
