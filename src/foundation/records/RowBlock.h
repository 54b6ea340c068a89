#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>

// A model read from a database row together with room for the strings of its texts, in
// one allocation held by std::shared_ptr like every model. A list of ten thousand records
// then costs one allocation per row (plus the texts too long for a string's own buffer),
// not one more per text column; the model's TextColumn fields are placed in that room
// (TextColumn::place) and the block is freed with the model.
template <class Model>
class RowBlock {
public:
    // A model made from `args`, followed by room for `texts` strings; `slots` is set to the
    // first.
    template <class... Args>
    static std::shared_ptr<Model> make(std::size_t texts, std::string*& slots, Args&&... args)
    {
        void* tail = nullptr;
        auto model = std::allocate_shared<Model>(Allocator<Model>(texts * sizeof(std::string), &tail),
                                                 std::forward<Args>(args)...);
        slots = static_cast<std::string*>(tail);
        return model;
    }

private:
    // Allocates what std::allocate_shared asks for (the shared count and the model, once)
    // with the room for the strings after it, and says where that room starts.
    template <class T>
    struct Allocator {
        using value_type = T;

        Allocator(std::size_t tailBytes, void** tail) : tailBytes(tailBytes), tail(tail) {}
        template <class U>
        Allocator(const Allocator<U>& other) : tailBytes(other.tailBytes), tail(other.tail) {}

        T* allocate(std::size_t n)
        {
            constexpr std::size_t align = alignof(std::string);
            static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
            const std::size_t head = (n * sizeof(T) + align - 1) / align * align;
            auto* bytes = static_cast<char*>(::operator new(head + tailBytes));
            *tail = bytes + head;
            return reinterpret_cast<T*>(bytes);
        }
        void deallocate(T* pointer, std::size_t) noexcept { ::operator delete(pointer); }

        template <class U>
        bool operator==(const Allocator<U>& other) const noexcept
        {
            return tailBytes == other.tailBytes && tail == other.tail;
        }

        std::size_t tailBytes;
        void** tail;
    };
};
