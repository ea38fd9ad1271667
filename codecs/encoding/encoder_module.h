// The frame of a module that writes a JIS X 0213 byte form and runs the
// shared encode loop as it is (no fast path of its own): encoder_module.cpp
// defines _icv_open_attr and _icv_iconv over the three names below, which
// the module defines, choosing its reader, its code writer and its settings.
#ifndef QOR_ENCODER_MODULE_H
#define QOR_ENCODER_MODULE_H

#include <qor/icv.h>

#include "x0213_encoder.h"

// The reader of the module's Unicode form and the writer of its byte form.
extern const qor_unicode_reader *const qor_module_reader;
extern const qor_code_writer *const qor_module_writer;

// The module's settings of a fresh conversion (at open and at every reset
// request): the reader's start and the replacement character.
void qor_module_reset(icv_state *st);

#endif
