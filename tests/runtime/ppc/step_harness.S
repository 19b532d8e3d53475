# Loads the whole register state from the block at 0x1000, enters a case's
# slot, and saves the state again at one of the two landing points. Every
# state access uses an absolute address (base register 0), so the case may
# use and change every register.
        .set STATE, 0x1000
        .set FPR, 0x1080
        .set CRV, 0x1180
        .set XERV, 0x1184
        .set LRV, 0x1188
        .set CTRV, 0x118C
        .set FPSCRV, 0x1198
        .set LANDED, 0x11A0
        .set SLOT, 0x11A4
        .set HOST, 0x1200

        .text
        .globl stepRun
stepRun:
        stw %r3, SLOT(0)
        mflr %r0
        stw %r0, HOST+0(0)
        mfcr %r0
        stw %r0, HOST+4(0)
        stw %r1, HOST+8(0)
        stw %r2, HOST+12(0)
        stmw %r13, HOST+16(0)
        .irp n, 14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        stfd %f\n, HOST+96+8*(\n-14)(0)
        .endr
        mffs %f0
        stfd %f0, HOST+248(0)

        lfd %f0, FPSCRV(0)
        mtfsf 0xff, %f0
        lwz %r0, CRV(0)
        mtcrf 0xff, %r0
        lwz %r0, XERV(0)
        mtxer %r0
        lwz %r0, LRV(0)
        mtlr %r0
        .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        lfd %f\n, FPR+8*\n(0)
        .endr
        lmw %r1, STATE+4(0)
        lwz %r0, SLOT(0)
        mtctr %r0
        bctr

        .globl stepSaveBegin, stepSaveFallThrough, stepSaveTaken, stepSaveEnd
stepSaveBegin:
stepSaveFallThrough:
        stw %r0, STATE(0)
        li %r0, 0
        b 1f
stepSaveTaken:
        stw %r0, STATE(0)
        li %r0, 1
1:      stw %r0, LANDED(0)
        stmw %r1, STATE+4(0)
        mfcr %r0
        stw %r0, CRV(0)
        mfxer %r0
        stw %r0, XERV(0)
        mflr %r0
        stw %r0, LRV(0)
        mfctr %r0
        stw %r0, CTRV(0)
        .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        stfd %f\n, FPR+8*\n(0)
        .endr
        mffs %f0
        stfd %f0, FPSCRV(0)

        lfd %f0, HOST+248(0)
        mtfsf 0xff, %f0
        lwz %r1, HOST+8(0)
        lwz %r2, HOST+12(0)
        lmw %r13, HOST+16(0)
        .irp n, 14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        lfd %f\n, HOST+96+8*(\n-14)(0)
        .endr
        lwz %r0, HOST+4(0)
        mtcrf 0xff, %r0
        lwz %r0, HOST+0(0)
        mtlr %r0
        blr
stepSaveEnd:
        .section .note.GNU-stack,"",@progbits
