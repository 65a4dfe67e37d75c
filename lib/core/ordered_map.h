// A map from text keys that keeps the order in which its keys first came, as
// the server's lists and the pasted attribution bring them; a new value under
// a known key keeps the key's place.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>
#include <vector>

namespace morvaleq {

template <typename V>
class OrderedMap {
 public:
  OrderedMap() = default;
  OrderedMap(std::initializer_list<std::pair<QString, V>> entries) {
    for (const auto& [key, value] : entries) insert(key, value);
  }

  const QStringList& keys() const { return keys_; }
  qsizetype size() const { return keys_.size(); }
  bool isEmpty() const { return keys_.isEmpty(); }
  bool contains(const QString& key) const { return index_.contains(key); }
  // Null when the key is missing.
  const V* find(const QString& key) const {
    const auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &values_[size_t(*it)];
  }
  V* find(const QString& key) {
    const auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &values_[size_t(*it)];
  }
  V value(const QString& key) const {
    const V* found = find(key);
    return found ? *found : V();
  }
  // The value under `key`, appended empty when missing. The reference lasts
  // until the next key is appended.
  V& operator[](const QString& key) {
    if (V* found = find(key)) return *found;
    index_.insert(key, qsizetype(values_.size()));
    keys_.append(key);
    return values_.emplace_back();
  }
  void insert(const QString& key, V value) { (*this)[key] = std::move(value); }
  const V& valueAt(qsizetype index) const { return values_[size_t(index)]; }
  void clear() {
    keys_.clear();
    values_.clear();
    index_.clear();
  }

  bool operator==(const OrderedMap& other) const { return keys_ == other.keys_ && values_ == other.values_; }

 private:
  QStringList keys_;
  std::vector<V> values_;
  QHash<QString, qsizetype> index_;
};

}  // namespace morvaleq
