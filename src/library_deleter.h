// The deleter of an owning pointer to a C library's object, which the
// library frees with its own function: std::unique_ptr<RSA,
// library_deleter<RSA_free>>. Stateless, so the pointer stays one pointer
// wide. It names no library, for every part of the project to use.
#pragma once

template <auto free_function> struct library_deleter {
    template <class T> void operator()(T* object) const noexcept { free_function(object); }
};
