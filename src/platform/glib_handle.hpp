#pragma once
// The one ownership vocabulary for C handles of GLib and the libraries built on it:
// `RefPtr` holds one reference of a reference-counted type (a copy takes another), `Handle`
// owns a value that is freed once, and `SignalConnection` disconnects a handler whose data
// would otherwise outlive its owner.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace brindle {

template <class T, auto Ref, auto Unref>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" value).
  static RefPtr adopt(T* object) { return RefPtr(object); }
  // Takes a reference of its own (a "transfer none" value).
  static RefPtr ref(T* object) {
    if (object) Ref(object);
    return RefPtr(object);
  }

  RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  RefPtr(const RefPtr& other) : RefPtr(ref(other.object_)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~RefPtr() {
    if (object_) Unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit RefPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

template <class T>
using GObjectPtr = RefPtr<T, g_object_ref, g_object_unref>;
using BytesPtr = RefPtr<GBytes, g_bytes_ref, g_bytes_unref>;
using SourcePtr = RefPtr<GSource, g_source_ref, g_source_unref>;
using VariantPtr = RefPtr<GVariant, g_variant_ref, g_variant_unref>;

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* value) const {
    Free(value);
  }
};

template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

using ErrorHandle = Handle<GError, g_error_free>;
using CharsHandle = Handle<gchar, g_free>;
using HashTableHandle = Handle<GHashTable, g_hash_table_unref>;

inline void end_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
// A source attached to a main context, which it leaves when this goes.
using AttachedSource = Handle<GSource, end_source>;

inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
inline void free_chars_list(GSList* list) { g_slist_free_full(list, g_free); }
// A list that owns a reference to each of its objects.
using ObjectListHandle = Handle<GList, free_object_list>;
// A list that owns each of its texts.
using CharsListHandle = Handle<GSList, free_chars_list>;

// The error's own text, or `otherwise` when there is none.
inline std::string error_text(const ErrorHandle& error, const char* otherwise) {
  return error && error->message ? error->message : otherwise;
}

// A signal handler whose data is owned elsewhere: disconnected when this goes, unless its
// instance went first. It holds the instance weakly, so it never keeps a widget alive.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data,
                   GConnectFlags flags = GConnectFlags{})
      : instance_(std::make_unique<GWeakRef>()),
        id_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {
    g_weak_ref_init(instance_.get(), instance);
  }
  SignalConnection(SignalConnection&& other) noexcept = default;
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    disconnect();
    instance_ = std::move(other.instance_);
    id_ = other.id_;
    return *this;
  }
  ~SignalConnection() { disconnect(); }

 private:
  void disconnect() {
    if (!instance_) return;
    if (gpointer alive = g_weak_ref_get(instance_.get())) {
      g_signal_handler_disconnect(alive, id_);
      g_object_unref(alive);
    }
    g_weak_ref_clear(instance_.get());
    instance_.reset();
  }

  std::unique_ptr<GWeakRef> instance_;
  gulong id_ = 0;
};

}  // namespace brindle
