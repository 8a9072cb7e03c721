/*
 * Encodes a Value as a keyed archive and decodes one back. Archiver flattens the value depth first
 * into the $objects table, numbering each container before its members, adding a class entry the
 * first time a class is needed and sending null to the reserved entry 0; finish wraps the table
 * and writes a binary property list. Unarchiver follows UID references from the root, decoding
 * containers, dates, strings and data by class name while counting values, tracking depth and
 * marking the objects on the current path. Both directions report failures in NSCocoaErrorDomain
 * with code 4864.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <vector>

#include "platform/foundation/PropertyList.h"

namespace kw {
namespace {

// The reference form of a table index: uid(2) is {"CF$UID": 2}.
Value uid(size_t index) {
  return Value(dict({{"CF$UID", Value(static_cast<int64_t>(index))}}));
}

Error archiveError(std::string what) {
  return Error::make("NSCocoaErrorDomain", 4864, "The data couldn't be read: " + std::move(what));
}

class Archiver {
 public:
  // Entry 0 is the "$null" marker, so every null refers to index 0 and real objects start at 1.
  Archiver() { objects_.emplace_back("$null"); }

  // Returns the table index of value. Past the depth cap it records the failure and returns 0 so
  // the walk unwinds; finish() then refuses the whole archive.
  size_t add(const Value& value, size_t depth) {
    if (depth > kMaxKeyedArchiveDepth) {
      failed_ = true;
      return 0;
    }
    switch (value.type()) {
      case Value::Type::Null:
        return 0;
      case Value::Type::Array: {
        // The container takes its place before its members, as the platform's archiver
        // numbers objects (the root is object 1).
        const size_t index = push(Value());
        Array members;
        for (const Value& member : *value.asArray()) members.push_back(uid(add(member, depth + 1)));
        // Example: archiving ["a"] pushes the placeholder as 1, the string as 2 and the NSArray
        // class as 3, so entry 1 becomes {NS.objects: [uid 2], $class: uid 3}.
        objects_[index] = Value(dict(
            {{"NS.objects", Value(std::move(members))}, {"$class", uid(classIndex("NSArray"))}}));
        return index;
      }
      case Value::Type::Dictionary: {
        const size_t index = push(Value());
        Array keys;
        Array members;
        for (const auto& [key, member] : *value.asDictionary()) {
          // Each key is pushed as its own string entry; equal strings are not shared, so two
          // dictionaries with key "a" store "a" twice.
          keys.push_back(uid(add(Value(key), depth + 1)));
          members.push_back(uid(add(member, depth + 1)));
        }
        objects_[index] = Value(dict({{"NS.keys", Value(std::move(keys))},
                                      {"NS.objects", Value(std::move(members))},
                                      {"$class", uid(classIndex("NSDictionary"))}}));
        return index;
      }
      case Value::Type::Date:
        // Dates become NSDate objects holding their seconds since the reference date under
        // NS.time.
        return push(dict({{"NS.time", value.asDate()->secondsSinceReferenceDate()},
                          {"$class", uid(classIndex("NSDate"))}}));
      default:
        return push(value);  // strings, numbers, booleans and data stand as they are
    }
  }

  // Moves the table out, so an Archiver can finish only once.
  Result<Data> finish(size_t root) {
    if (failed_) return archiveError("nesting too deep");
    Value archive(dict({{"$archiver", "NSKeyedArchiver"},
                        {"$version", 100000},
                        {"$top", Value(dict({{"root", uid(root)}}))},
                        {"$objects", Value(std::move(objects_))}}));
    return writePropertyList(archive, PropertyListFormat::Binary);
  }

 private:
  size_t push(Value value) {
    objects_.push_back(std::move(value));
    return objects_.size() - 1;
  }
  // A linear search is enough: only NSArray, NSDictionary and NSDate are ever passed. The entry is
  // pushed on first use and later objects share its index.
  size_t classIndex(const std::string& name) {
    for (const auto& [known, index] : classes_) {
      if (known == name) return index;
    }
    size_t index = push(dict({{"$classname", name}, {"$classes", Value(Array{name, "NSObject"})}}));
    classes_.emplace_back(name, index);
    return index;
  }

  Array objects_;
  std::vector<std::pair<std::string, size_t>> classes_;
  bool failed_ = false;
};

class Unarchiver {
 public:
  // Holds a reference to the caller's table, which must outlive this Unarchiver; visiting_ has one
  // flag per entry.
  explicit Unarchiver(const Array& objects) : objects_(objects), visiting_(objects.size(), false) {}

  Result<Value> resolve(const Value& reference, size_t depth) {
    auto index = referenceIndex(reference);
    if (!index) return archiveError("a reference is not a UID");
    return object(*index, depth);
  }

 private:
  // A reference is exactly {"CF$UID": n} with a non-negative integer n; an extra entry, another
  // key or another type is rejected. The index is not range-checked here.
  std::optional<size_t> referenceIndex(const Value& reference) {
    const Dictionary* d = reference.asDictionary();
    if (!d || d->size() != 1) return std::nullopt;
    auto it = d->find("CF$UID");
    if (it == d->end() || !it->second.asInteger() || *it->second.asInteger() < 0)
      return std::nullopt;
    return static_cast<size_t>(*it->second.asInteger());
  }

  Result<std::string> className(const Dictionary& object) {
    auto it = object.find("$class");
    if (it == object.end()) return archiveError("an object names no class");
    auto index = referenceIndex(it->second);
    if (!index || *index >= objects_.size())
      return archiveError("a class reference is out of range");
    const Value& cls = objects_[*index];
    // Only $classname is read; the $classes list is ignored.
    const std::string* name = cls["$classname"].asString();
    if (!name) return archiveError("a class has no name");
    return *name;
  }

  Result<Value> object(size_t index, size_t depth) {
    if (index >= objects_.size()) return archiveError("a reference is out of range");
    if (depth > kMaxKeyedArchiveDepth) return archiveError("nesting too deep");
    // Shared references are expanded into copies: a small archive could otherwise stand for
    // an exponentially large value.
    if (++decoded_ > kMaxDecodedValues) return archiveError("too many values");
    const Value& stored = objects_[index];
    // Entry 0 decodes as null whatever it holds.
    if (index == 0) return Value();  // "$null"
    const Dictionary* object = stored.asDictionary();
    if (!object) {
      // Containers must be class objects, so a raw array in the table is refused.
      if (stored.isArray()) return archiveError("an object is a bare array");
      return stored;  // strings, numbers, booleans and data stand as they are
    }
    // The flag marks objects on the current path and is cleared on return, so an object reached
    // twice along different paths decodes twice, while one that contains itself fails.
    if (visiting_[index]) return archiveError("the archive refers to itself");
    visiting_[index] = true;
    Result<Value> result = decodeObject(*object, depth);
    visiting_[index] = false;
    return result;
  }

  // Each member is resolved one level deeper; the first failing member fails the whole list.
  Result<Array> members(const Value& list, size_t depth) {
    const Array* references = list.asArray();
    if (!references) return archiveError("a container lacks its members");
    Array out;
    out.reserve(references->size());
    for (const Value& reference : *references) {
      KW_ASSIGN_OR_RETURN(Value member, resolve(reference, depth + 1));
      out.push_back(std::move(member));
    }
    return out;
  }

  Result<Value> decodeObject(const Dictionary& object, size_t depth) {
    KW_ASSIGN_OR_RETURN(const std::string cls, className(object));
    const Value whole(object);
    if (cls == "NSArray" || cls == "NSMutableArray") {
      KW_ASSIGN_OR_RETURN(Array values, members(whole["NS.objects"], depth));
      return Value(std::move(values));
    }
    if (cls == "NSDictionary" || cls == "NSMutableDictionary") {
      KW_ASSIGN_OR_RETURN(const Array keys, members(whole["NS.keys"], depth));
      KW_ASSIGN_OR_RETURN(Array values, members(whole["NS.objects"], depth));
      if (keys.size() != values.size()) {
        return archiveError("a dictionary's keys and objects differ in number");
      }
      Dictionary out;
      for (size_t i = 0; i < keys.size(); ++i) {
        const std::string* key = keys[i].asString();
        if (!key) return archiveError("a dictionary key is not a string");
        // Keys pair with objects by position; insert_or_assign lets a later duplicate key replace
        // an earlier one, so keys ["a","a"] with objects [1,2] give {"a": 2}.
        out.insert_or_assign(*key, std::move(values[i]));
      }
      return Value(std::move(out));
    }
    if (cls == "NSDate") {
      const Value& time = whole["NS.time"];
      // Either an integer or a real time is accepted and converted to double.
      if (!time.isInteger() && !time.isReal()) return archiveError("a date has no time");
      return Value(Date::fromReferenceDate(time.doubleValue()));
    }
    // Strings and data may also arrive as class objects holding their content under NS.string or
    // NS.data.
    if (cls == "NSString" || cls == "NSMutableString") {
      const std::string* text = whole["NS.string"].asString();
      if (!text) return archiveError("a string has no text");
      return Value(*text);
    }
    if (cls == "NSData" || cls == "NSMutableData") {
      const Data* bytes = whole["NS.data"].asData();
      if (!bytes) return archiveError("a data object has no bytes");
      return Value(*bytes);
    }
    // Any other class name is refused, even if the archive describes it.
    return archiveError("the class " + cls + " is not a plain value");
  }

  static constexpr size_t kMaxDecodedValues = size_t{1} << 20;
  const Array& objects_;
  std::vector<bool> visiting_;
  // Counted across the whole unarchive, not per subtree.
  size_t decoded_ = 0;
};

}  // namespace

Result<Data> archivedDataWithRootObject(const Value& root) {
  Archiver archiver;
  size_t index = archiver.add(root, 0);
  return archiver.finish(index);
}

Result<Value> unarchiveObjectWithData(const Data& data) {
  // The archive stays alive in this frame while the Unarchiver refers into its $objects table.
  KW_ASSIGN_OR_RETURN(const Value archive, readPropertyList(data));
  const Array* objects = archive["$objects"].asArray();
  if (!archive.isDictionary() || !objects || objects->empty()) {
    return archiveError("not a keyed archive");
  }
  const Value& top = archive["$top"];
  // The root is taken from "root" and, when that is null or absent, from "$0".
  const Value& root = top["root"].isNull() ? top["$0"] : top["root"];
  if (root.isNull()) return archiveError("the archive has no root");
  return Unarchiver(*objects).resolve(root, 0);
}

}  // namespace kw
