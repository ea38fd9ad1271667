#include "handle_pool.hpp"

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace qorpy {
namespace {

const qor_iconv_t no_conversion = reinterpret_cast<qor_iconv_t>(static_cast<std::intptr_t>(-1));
constexpr std::size_t max_idle = 8;  // per pair

std::mutex pool_mutex;
std::map<std::string, std::vector<qor_iconv_t>> &idle() {
    // Never destroyed: conversions may still be returned while the
    // interpreter shuts down.
    static auto *pool = new std::map<std::string, std::vector<qor_iconv_t>>;
    return *pool;
}

}  // namespace

lease::lease(const std::string &to, const std::string &from, int flags)
    : key_(from + '\n' + to), cd_(no_conversion) {
    {
        const std::lock_guard lock(pool_mutex);
        auto &list = idle()[key_];
        if (!list.empty()) {
            cd_ = list.back();
            list.pop_back();
        }
    }
    if (cd_ == no_conversion) {
        cd_ = qor_iconv_open_flags(to.c_str(), from.c_str(), flags);
        if (cd_ == no_conversion) {
            const int error = errno;
            throw std::system_error(error, std::generic_category(), qor_iconv_last_error());
        }
        return;
    }
    set_flags(flags);
    // Output room for whatever the reset writes, which the last user left
    // behind and nobody reads.
    char scratch[64];
    char *out = scratch;
    std::size_t room = sizeof scratch;
    qor_iconv(cd_, nullptr, nullptr, &out, &room);
}

lease::~lease() {
    {
        const std::lock_guard lock(pool_mutex);
        auto &list = idle()[key_];
        if (list.size() < max_idle) {
            list.push_back(cd_);
            return;
        }
    }
    qor_iconv_close(cd_);
}

void lease::set_flags(int flags) {
    qor_iconvctl(cd_, QOR_ICONV_CTL_SET_FLAGS, &flags);
}

}  // namespace qorpy
