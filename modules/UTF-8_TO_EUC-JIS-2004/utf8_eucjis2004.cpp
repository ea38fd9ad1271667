// UTF-8 to EUC-JIS-2004: the UTF-8 reader and the EUC-JIS-2004 encoder core
// in the frame of encoder_module.h, with the fast path of
// x0213_fast_encode.h. The replacement entries are those of every byte form
// whose ASCII is single bytes (ascii_replacements.cpp); the one-shot
// conversion ends at the first NUL byte.
#include "encoder_module.h"
#include "euc_encoder.h"
#include "x0213_fast_encode.h"

namespace {
using fast = qor_utf8_fast_module<qor_euc_fast_form, &qor_euc_writer>;
}  // namespace

const qor_unicode_reader *const qor_module_reader = fast::reader;
const qor_code_writer *const qor_module_writer = fast::writer;
const qor_convert_fn qor_module_convert = fast::convert;
const qor_kernel_convert_fn qor_module_convert_on = fast::convert_on;
