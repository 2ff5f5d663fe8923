/*
 * dlgs.h for POSIX hosts: the control ids of the common dialogs, as far as
 * Quorvane's tests and the layer's Save As dialog use them.
 */
#ifndef QV_COMPAT_DLGS_H
#define QV_COMPAT_DLGS_H

#define cmb13 0x047c /* the file name of an Open or Save As dialog */

#endif
