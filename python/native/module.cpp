// qoriconv._native: the package's conversions, through libqoriconv.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "codec.hpp"
#include "handle_pool.hpp"
#include "qor/qoriconv.h"
#include "qoriconv_main.hpp"
#include "segment.hpp"
#include "x0213_reverse.h"

namespace py = pybind11;

namespace {

// Callback for qor_iconv_list; context is the vector that pairs() passes in. Both names are copied
// into std::string here, so the list does not depend on how long the loader keeps its strings.
int collect_pair(const char *from, const char *to, void *context) {
    static_cast<std::vector<std::pair<std::string, std::string>> *>(context)->emplace_back(from,
                                                                                           to);
    return 0;
}

// The list is filled by collect_pair while qor_iconv_list runs. A result of -1 discards whatever
// was collected so far and becomes an OSError; an empty list is returned as a normal result.
std::vector<std::pair<std::string, std::string>> pairs() {
    std::vector<std::pair<std::string, std::string>> found;
    if (qor_iconv_list(collect_pair, &found) == -1) {
        // Saved first, since building the message makes further calls that may change errno.
        const int error = errno;
        PyErr_SetString(
            PyExc_OSError,
            (std::string(qor_iconv_last_error()) + " (" + std::strerror(error) + ")").c_str());
        throw py::error_already_set();
    }
    return found;
}

// The counterpart of collect_pair for a single name; context must be the vector of strings that
// aliases() owns.
int collect_name(const char *name, void *context) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(name);
    return 0;
}

// The loader's other names for the encoding that name stands for.
std::vector<std::string> aliases(const std::string &name) {
    std::vector<std::string> found;
    if (qor_iconv_aliases(name.c_str(), collect_name, &found) == -1) {
        throw py::value_error("invalid encoding name '" + name + "'");
    }
    return found;
}

py::object module_dir() {
    const char *dir = qor_iconv_module_dir();
    // A null pointer means no directory and has to be caught here: py::str needs a real C string.
    if (dir == nullptr) {
        return py::none();
    }
    return py::str(dir);
}

// The module's own output for data, with a flag word: (output, bytes
// consumed, errno of the failure or 0).
py::tuple convert(const std::string &to, const std::string &from, py::bytes data, int flags) {
    // Copied while the interpreter lock is held, so the conversion below works on C++ memory
    // alone.
    const std::string input = data;
    qorpy::output_buffer out;
    qorpy::segment_result r;
    try {
        qorpy::lease conversion(to, from, flags);
        // Declared after the lease, so it is destroyed first: the lock is held again before the
        // handle goes back to the pool. An exception unwinds in the same order, which is why the
        // catch block may call the Python API.
        py::gil_scoped_release unlocked;
        r = qorpy::convert_segment(conversion.get(), qorpy::pair_form{},
                                   reinterpret_cast<const unsigned char *>(input.data()),
                                   input.size(), true, out);
    } catch (const std::system_error &e) {
        // Only EINVAL becomes a LookupError; any other code is an OSError. A failure met in the
        // data raises nothing here: it is returned in r.error with the output written before it.
        PyErr_SetString(e.code().value() == EINVAL ? PyExc_LookupError : PyExc_OSError, e.what());
        throw py::error_already_set();
    }
    return py::make_tuple(py::bytes(out.data(), out.size()), r.consumed, r.error);
}

// The value (qor_iconv_t)-1 that qor_iconv_open_flags returns on failure, as iconv_open does; a
// null test would miss it.
const qor_iconv_t no_conversion = reinterpret_cast<qor_iconv_t>(static_cast<std::intptr_t>(-1));

// One open conversion that keeps its state from call to call, for
// converting a stream piece by piece.
class stream_converter {
  public:
    stream_converter(const std::string &to, const std::string &from, int flags)
        : cd_(qor_iconv_open_flags(to.c_str(), from.c_str(), flags)) {
        // Throwing from the constructor keeps the destructor from running, so the failed value is
        // never passed to qor_iconv_close.
        if (cd_ == no_conversion) {
            PyErr_SetString(errno == EINVAL ? PyExc_LookupError : PyExc_OSError,
                            qor_iconv_last_error());
            throw py::error_already_set();
        }
    }
    // The object owns its handle; a copy would close the same handle a second time.
    stream_converter(const stream_converter &) = delete;
    stream_converter &operator=(const stream_converter &) = delete;
    ~stream_converter() { qor_iconv_close(cd_); }

    // (output, bytes consumed, errno of the failure or 0, non-identical count)
    py::tuple convert(py::bytes data) {
        const std::string input = data;
        // A first guess at the size. The added 64 leaves room even for empty input and keeps the
        // doubling below from starting at zero: 100 bytes of input start with 264 bytes of room,
        // then 528, then 1056.
        std::string out(2 * input.size() + 64, '\0');
        std::size_t written = 0;
        char *in = const_cast<char *>(input.data());
        std::size_t inleft = input.size();
        int error = 0;
        std::size_t count = 0;
        {
            py::gil_scoped_release unlocked;
            for (;;) {
                // Worked out anew on each round, because the resize below may move the buffer.
                char *to = out.data() + written;
                std::size_t outleft = out.size() - written;
                const std::size_t result = qor_iconv(cd_, &in, &inleft, &to, &outleft);
                // errno has a meaning only after a result of -1 and is read before any other call
                // can change it.
                error = result == static_cast<std::size_t>(-1) ? errno : 0;
                written = static_cast<std::size_t>(to - out.data());
                // A full buffer is not reported to the caller. in, inleft and written already
                // stand where the module stopped, so the next round goes on from there without
                // converting anything twice.
                if (error == E2BIG) {
                    out.resize(2 * out.size());
                    continue;
                }
                // Read from the handle after a call that succeeded; after a failure the count is
                // given as 0.
                count = error == 0 ? qor_iconv_non_identical_total(cd_) : 0;
                break;
            }
        }
        out.resize(written);
        // Input that was not consumed is not kept here: with 10 bytes given and inleft at 2, the
        // caller gets 8 and must pass the last 2 again.
        return py::make_tuple(py::bytes(out), input.size() - inleft, error, count);
    }

    // A reset request: whatever the module still holds is written.
    py::bytes flush() {
        std::string out(256, '\0');
        char *to = out.data();
        std::size_t outleft = out.size();
        qor_iconv(cd_, nullptr, nullptr, &to, &outleft);
        // Cuts the string to what was written: outleft at 254 leaves 2 bytes, and a reset that
        // writes nothing gives empty bytes.
        out.resize(out.size() - outleft);
        return py::bytes(out);
    }

  private:
    qor_iconv_t cd_;
};

// The pairs of a letter and a mark that form one character, in the
// reverse index of every encoder: a list of two-code-point str.
py::list composed_pairs() {
    py::list pairs;
    for (const x0213_rev_pair &pair : _qor_x0213_rev_pairs) {
        const Py_UCS4 both[2] = {pair.base, pair.mark};
        // The length counts code points, not bytes. The call returns a new reference.
        PyObject *text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, both, 2);
        if (text == nullptr) {
            throw py::error_already_set();
        }
        // Stealing hands that new reference to the py::str; borrowing it instead would leak one
        // string per pair.
        pairs.append(py::reinterpret_steal<py::str>(text));
    }
    return pairs;
}

// qoriconv itself, run with these arguments (without the program's name):
// its exit status. It reads and writes the process's standard streams and
// files, without the interpreter lock.
int run_qoriconv(const std::vector<std::string> &args) {
    std::vector<std::string> words{"qoriconv"};
    words.insert(words.end(), args.begin(), args.end());
    // Filled only once words is complete: the pointers lead into its strings, and a later
    // insertion could move them.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    // argv ends with a null pointer that argc does not count: one argument gives argc 2 and three
    // entries here.
    argv.push_back(nullptr);
    py::gil_scoped_release unlocked;
    return qoriconv_main(static_cast<int>(words.size()), argv.data());
}

}  // namespace

// pybind11/stl.h turns the vectors into Python lists and the pairs into tuples. The argument names
// and defaults are part of the Python interface, so renaming one breaks callers that use keywords.
PYBIND11_MODULE(_native, m) {
    m.doc() = "Conversions of the qor-iconv modules, loaded through libqoriconv.";
    m.def("decode", &qorpy::decode, py::arg("codec"), py::arg("fromcode"), py::arg("data"),
          py::arg("errors") = "strict", py::arg("final") = true,
          "Decodes data through the module fromcode -> UTF-16: (str, bytes consumed).");
    // Unlike decode, errors and final have no defaults: a caller that carries a state must say
    // whether more input follows.
    m.def("decode_stateful", &qorpy::decode_stateful, py::arg("codec"), py::arg("fromcode"),
          py::arg("data"), py::arg("errors"), py::arg("final"), py::arg("state"),
          "As decode, from a decoder state (0: the state of a reset): (str, bytes consumed, "
          "the state where decoding stopped).");
    m.def("check_state", &qorpy::check_state, py::arg("codec"), py::arg("fromcode"),
          py::arg("state"), "Raises ValueError unless state is a decoder state of the module.");
    m.def("encode", &qorpy::encode, py::arg("codec"), py::arg("tocode"), py::arg("text"),
          py::arg("errors") = "strict",
          "Encodes text through the module UTF-16 -> tocode: (bytes, code points consumed).");
    m.def("convert", &convert, py::arg("tocode"), py::arg("fromcode"), py::arg("data"),
          py::arg("flags") = 0,
          "The module's output for data: (bytes, bytes consumed, errno or 0).");
    // pybind11 owns the C++ object, so the handle is closed when the Python object is freed.
    py::class_<stream_converter>(m, "Converter",
                                 "An open conversion that keeps its state between calls.")
        .def(py::init<const std::string &, const std::string &, int>(), py::arg("tocode"),
             py::arg("fromcode"), py::arg("flags") = 0)
        .def("convert", &stream_converter::convert, py::arg("data"),
             "(output, bytes consumed, errno of the failure or 0, non-identical count)")
        .def("flush", &stream_converter::flush, "A reset request; returns what it writes.");
    m.def("pairs", &pairs, "The (from, to) pairs of the modules in the module directory.");
    m.def("aliases", &aliases, py::arg("name"),
          "The loader's other names for the encoding: its canonical name first, then its "
          "aliases, without name itself.");
    m.def("composed_pairs", &composed_pairs,
          "The letters and marks that form one character together, as two-code-point str: "
          "an encoder that may still be given more text holds such a letter back at the end.");
    m.def("main", &run_qoriconv, py::arg("args"),
          "Runs the qoriconv program with these arguments; returns its exit status.");
    m.def("module_dir", &module_dir, "The module directory in use, or None.");
    // The braces make each constant a plain int, and refuse to compile should a value not fit.
    // They are meant for the flags argument of convert and Converter.
    m.attr("FLAG_REPLACE_INVALID") = int{QOR_ICONV_FLAG_REPLACE_INVALID};
    m.attr("FLAG_ILLEGAL_DISCARD") = int{QOR_ICONV_FLAG_ILLEGAL_DISCARD};
    m.attr("FLAG_ILLEGAL_REPLACE_HEX") = int{QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX};
    m.attr("FLAG_ILLEGAL_RESTORE_HEX") = int{QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX};
    m.attr("FLAG_NON_IDENTICAL_DISCARD") = int{QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD};
    m.attr("FLAG_NON_IDENTICAL_REPLACE_HEX") = int{QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX};
    m.attr("FLAG_NON_IDENTICAL_RESTORE_HEX") = int{QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX};
}
