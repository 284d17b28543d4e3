// The engine's object model: a handle is {operation table, data block}, passed by value.
// Operation tables are process-wide, built once on first use under the engine's global lock.
#pragma once

#include <atomic>
#include <cstring>

#include "engine.h"

// A lazily built operation table; `built` is published with release order after filling.
template <class Ops>
struct kv_eng_lazy_ops {
    std::atomic<bool> built{false};
    Ops ops{};
};

// Returns the table, building it with `fill` the first time; NULL when the lock fails.
template <class Ops>
const Ops *kv_eng_lazy_ops_get(kv_eng_lazy_ops<Ops> &table, void (*fill)(Ops *))
{
    if (table.built.load(std::memory_order_acquire))
        return &table.ops;
    if (!kv_eng_global_lock())
        return nullptr;
    if (!table.built.load(std::memory_order_relaxed)) {
        std::memset(static_cast<void *>(&table.ops), 0, sizeof(Ops));
        fill(&table.ops);
        table.built.store(true, std::memory_order_release);
    }
    if (!kv_eng_global_unlock())
        return nullptr;
    return &table.ops;
}
