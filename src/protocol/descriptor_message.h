// One socket message of one buffer with descriptors riding along (SCM_RIGHTS),
// as the library, its worker and their tests send them. Laid out by plain
// stores, with no library call, so that a freshly cloned child may build one.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <initializer_list>

namespace tavro::protocol {

class DescriptorMessage {
public:
    static constexpr std::size_t kMaxDescriptors = 2;

    // Negative descriptors and those beyond kMaxDescriptors are left out;
    // with none, the buffer goes alone.
    DescriptorMessage(const void* data, std::size_t size, std::initializer_list<int> descriptors)
        : data_{const_cast<void*>(data), size} {
        message_.msg_iov = &data_;
        message_.msg_iovlen = 1;
        std::size_t count = 0;
        for (const int descriptor : descriptors) {
            if (descriptor < 0) continue;
            if (count == kMaxDescriptors) break;
            descriptors_[count++] = descriptor;
        }
        if (count == 0) return;
        message_.msg_control = space_;
        message_.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* rights = CMSG_FIRSTHDR(&message_);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(count * sizeof(int));
        int* slots = reinterpret_cast<int*>(CMSG_DATA(rights));
        for (std::size_t i = 0; i < count; ++i) slots[i] = descriptors_[i];
    }
    // The message points into itself.
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    const msghdr* get() const { return &message_; }

private:
    iovec data_;
    int descriptors_[kMaxDescriptors] = {};
    alignas(cmsghdr) char space_[CMSG_SPACE(kMaxDescriptors * sizeof(int))] = {};
    msghdr message_{};
};

}  // namespace tavro::protocol
