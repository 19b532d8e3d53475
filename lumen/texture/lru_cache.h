// A least-recently-used cache bounded by bytes and, optionally, by age.
// Pinned entries are in use by someone outside the cache: they never count
// against the byte budget and are never evicted, only erased on request.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <list>
#include <utility>

#include "lumen/types.h"

namespace lumen::gfx {

struct LruCacheLimits {
    u64 maxBytes = 0;
    u64 maxAge = 0;  // in the cache's own frames
    bool ageEviction = false;
    u64 ageCheckInterval = 1;
};

template <typename Key, typename Value, typename Hash = absl::Hash<Key>, typename Eq = std::equal_to<Key>>
class LruCache {
public:
    struct Entry {
        Key key;
        Value value;
        u64 size = 0;
        u64 lastUsed = 0;
        bool pinned = false;
    };
    using List = std::list<Entry>;
    using Iterator = typename List::iterator;

    // Called with the value of every entry that is erased; not when the
    // cache itself is destroyed.
    using EvictFn = void (*)(Value& value);

    explicit LruCache(LruCacheLimits limits, EvictFn onEvict = nullptr) : m_limits(limits), m_onEvict(onEvict) {}
    LruCache(const LruCache&) = delete;
    LruCache& operator=(const LruCache&) = delete;

    // The new entry, most recently used. An entry of the same key is erased
    // first. Inserting never evicts.
    Entry& insert(Key key, Value value, u64 size, bool pinned)
    {
        if (Iterator old = find(key); old != end())
            erase(old);
        m_entries.push_front(Entry{key, std::move(value), size, m_frame, pinned});
        m_index.emplace(std::move(key), m_entries.begin());
        m_totalBytes += size;
        if (pinned) {
            m_pinnedBytes += size;
            ++m_pinnedCount;
        }
        return m_entries.front();
    }

    Iterator find(const Key& key)
    {
        const auto at = m_index.find(key);
        return at == m_index.end() ? end() : at->second;
    }

    // Marks the entry used now and makes it the most recently used.
    void touch(Iterator entry)
    {
        entry->lastUsed = m_frame;
        m_entries.splice(m_entries.begin(), m_entries, entry);
    }

    void pin(Iterator entry)
    {
        if (entry->pinned)
            return;
        entry->pinned = true;
        m_pinnedBytes += entry->size;
        ++m_pinnedCount;
    }

    // Returns the entry after the erased one.
    Iterator erase(Iterator entry)
    {
        if (m_onEvict)
            m_onEvict(entry->value);
        m_totalBytes -= entry->size;
        if (entry->pinned) {
            m_pinnedBytes -= entry->size;
            --m_pinnedCount;
        }
        m_index.erase(entry->key);
        return m_entries.erase(entry);
    }

    // An entry that no longer fits the budget on its own is erased at once;
    // then the cache is brought back under its budget.
    void unpin(const Key& key)
    {
        Iterator entry = find(key);
        if (entry == end() || !entry->pinned)
            return;
        entry->pinned = false;
        m_pinnedBytes -= entry->size;
        --m_pinnedCount;
        if (entry->size > m_limits.maxBytes)
            erase(entry);
        evict_to_budget();
    }

    // Erases unpinned entries from the least recently used end until the
    // unpinned bytes fit the budget.
    void evict_to_budget()
    {
        auto at = m_entries.end();
        while (at != m_entries.begin() && m_totalBytes - m_pinnedBytes > m_limits.maxBytes) {
            --at;
            if (!at->pinned)
                at = erase(at);
        }
    }

    // One frame of the cache: every `ageCheckInterval` frames, unpinned
    // entries unused for more than `maxAge` frames are erased, oldest first.
    void age_sweep()
    {
        if (!m_limits.ageEviction)
            return;
        ++m_frame;
        if (m_limits.ageCheckInterval == 0 || m_frame % m_limits.ageCheckInterval != 0)
            return;
        auto at = m_entries.end();
        while (at != m_entries.begin()) {
            --at;
            if (m_frame - at->lastUsed <= m_limits.maxAge)
                return;
            if (!at->pinned)
                at = erase(at);
        }
    }

    // Erases every entry, each through the eviction callback.
    void clear()
    {
        while (!m_entries.empty())
            erase(m_entries.begin());
    }

    Iterator begin() { return m_entries.begin(); }
    Iterator end() { return m_entries.end(); }

    const LruCacheLimits& limits() const { return m_limits; }
    void set_max_bytes(u64 bytes) { m_limits.maxBytes = bytes; }
    u64 frame() const { return m_frame; }
    void set_frame(u64 frame) { m_frame = frame; }
    u64 count() const { return m_entries.size(); }
    u64 total_bytes() const { return m_totalBytes; }
    u64 pinned_bytes() const { return m_pinnedBytes; }
    u64 pinned_count() const { return m_pinnedCount; }

private:
    LruCacheLimits m_limits;
    EvictFn m_onEvict;
    List m_entries;  // most recently used first
    absl::flat_hash_map<Key, Iterator, Hash, Eq> m_index;
    u64 m_frame = 0;
    u64 m_totalBytes = 0;
    u64 m_pinnedBytes = 0;
    u64 m_pinnedCount = 0;
};

}  // namespace lumen::gfx
