/* The boot program of the save-state program test: it keeps its disc's
   eight marker words in r20-r27, copies them to 0x80710800 and counts in r28
   forever, so a state shows both what memory and what registers it holds.
   Its code lies where the game has no recompiled function, so it runs in
   the interpreter. */
    .section .text
    .globl _start
_start:
    lis     3, words@ha
    addi    3, 3, words@l
    lwz     20, 0(3)
    lwz     21, 4(3)
    lwz     22, 8(3)
    lwz     23, 12(3)
    lwz     24, 16(3)
    lwz     25, 20(3)
    lwz     26, 24(3)
    lwz     27, 28(3)
    stmw    20, 0x800(3)
    li      28, 0
1:  addi    28, 28, 1
    b       1b

    .section .data
words:
    .ascii "quellbrook save-state test disc "
