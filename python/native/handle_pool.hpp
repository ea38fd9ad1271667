// Open conversions kept for reuse: opening one loads and checks the module
// file, which costs more than converting a short text.
#ifndef QOR_PYTHON_HANDLE_POOL_HPP
#define QOR_PYTHON_HANDLE_POOL_HPP

#include <string>

#include "qor/qoriconv.h"

namespace qorpy {

// One open conversion lent out by the pool; it goes back on destruction.
class lease {
  public:
    // Opens (or takes an idle) conversion from `from` to `to` with the flag
    // word `flags`, reset. Throws std::system_error with the loader's
    // message when the pair cannot be opened.
    lease(const std::string &to, const std::string &from, int flags);
    lease(const lease &) = delete;
    lease &operator=(const lease &) = delete;
    ~lease();

    qor_iconv_t get() const noexcept { return cd_; }
    void set_flags(int flags);

  private:
    std::string key_;
    qor_iconv_t cd_;
};

}  // namespace qorpy

#endif  // QOR_PYTHON_HANDLE_POOL_HPP
