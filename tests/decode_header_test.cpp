// SPDX-License-Identifier: MIT
// The C decoder's test program, built as C++: the header must serve both languages.
#include "decode_header_test.c"
