// Reads of the program fields that host parameters write from other threads.
//
// A host parameter write is one relaxed atomic store of a byte or an int32
// into the program block (processor/HostParameters.cpp), made on whatever
// thread the host uses while the audio thread renders. The renderer reads
// those fields through `sharedField`, a relaxed atomic load: on x86 it is the
// same plain move, but the compiler may neither tear nor repeat it, and the
// pair of accesses is no data race. Load each field once per use site into a
// local: two loads of one field may see two values.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

template <typename T>
inline T sharedField (const T& field) noexcept
{
    static_assert (std::is_same_v<T, uint8_t> || std::is_same_v<T, int32_t>,
                   "host parameters are stored as bytes and int32 counts");
    return std::atomic_ref<T> (const_cast<T&> (field)).load (std::memory_order_relaxed);
}
