// The keys of the sorts in byte order: their numbers at every offset, the
// extensions they are taken from, the numbers of sizes and time stamps, the
// buckets the ways of building them leave, and moving entries by sorted
// keys.
#include "src/order/order_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/thread_pool.h"
#include "tests/unit/saved_globals.h"

namespace {

file_entry entry_of(const std::string &name) {
  file_entry entry;
  memset(&entry, 0, sizeof entry);
  entry.name = const_cast<char *>(name.c_str());
  entry.name_length = static_cast<uint32_t>(name.size());
  return entry;
}

// The bytes of name from offset on, at most eight, as unsigned digits of a
// big-endian number padded with zero bytes.
uint64_t expected_number(const std::string &name, size_t offset, uint64_t flip) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = offset + i;
    value = value << 8 | (at < name.size() ? static_cast<unsigned char>(name[at]) : 0);
  }
  return value ^ flip;
}

// Every offset of names of 0 to 20 bytes, bytes above 0x7f among them, in
// both orders: the number of key_at, and whether the name ends within it.
TEST(OrderKeysTest, NumbersAtEveryOffset) {
  const std::string alphabet = "a\x80Z\xff" "0.~b\x01y";
  for (size_t length = 0; length <= 20; ++length) {
    std::string name;
    for (size_t i = 0; i < length; ++i) name += alphabet[(i * 7 + length) % alphabet.size()];
    const file_entry entry = entry_of(name);
    for (uint64_t flip : {uint64_t{0}, ~uint64_t{0}}) {
      for (size_t offset = 0; offset <= length; ++offset) {
        const uint64_t number = key_at(entry, offset, flip);
        EXPECT_EQ(number, expected_number(name, offset, flip))
            << "length " << length << " offset " << offset << " flip " << (flip != 0);
        EXPECT_EQ(name_ended(number, flip), length - offset < 8)
            << "length " << length << " offset " << offset;
      }
    }
  }
}

// Built in buckets from the tally, by counting on this thread and by
// counting on the pool, the keys of each first byte lie together in table
// order, the buckets in byte order (reversed: in the reversed order).
TEST(OrderKeysTest, BucketsHoldTheirKeysInTableOrder) {
  saved_value<thread_pool_record> saved_pool{thread_pool};
  saved_value<first_byte_tally_record> saved_tally{first_byte_tally};
  std::vector<std::string> names;
  for (size_t i = 0; i < 3 * key_block_size + 17; ++i)
    names.push_back(std::string(1, static_cast<char>("q\xe9" "b.Aq"[i % 6])) + std::to_string(i));
  std::vector<file_entry> entries;
  first_byte_tally = {};
  for (const std::string &name : names) {
    entries.push_back(entry_of(name));
    ++first_byte_tally.names[static_cast<unsigned char>(name[0])];
  }
  first_byte_tally.total = names.size();
  const size_t count = entries.size();
  thread_pool.threads = 4;
  for (uint64_t flip : {uint64_t{0}, ~uint64_t{0}}) {
    std::vector<uint32_t> expected(count);
    for (uint32_t i = 0; i < count; ++i) expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
      return digit_of(key_at(entries[a], 0, flip), 0) < digit_of(key_at(entries[b], 0, flip), 0);
    });
    for (int way = 0; way < 3; ++way) {
      std::vector<order_key> keys(count);
      uint32_t bucket_begin[257];
      if (way == 0)
        ASSERT_TRUE(build_keys_from_tally(entries.data(), count, flip, keys.data(), bucket_begin));
      else
        EXPECT_EQ(build_keys_by_first_byte(entries.data(), count, flip, way == 2, keys.data(),
                                           bucket_begin),
                  std::to_string(count - 1).size() + 1);
      std::vector<uint32_t> places;
      for (const order_key &key : keys) {
        EXPECT_EQ(key.bytes, key_at(entries[key.place], 0, flip));
        places.push_back(key.place);
      }
      EXPECT_EQ(places, expected) << "way " << way << " flip " << (flip != 0);
      for (unsigned b = 0; b < 256; ++b)
        for (uint32_t k = bucket_begin[b]; k < bucket_begin[b + 1]; ++k)
          ASSERT_EQ(digit_of(keys[k].bytes, 0), b) << "way " << way;
      EXPECT_EQ(bucket_begin[256], count);
    }
  }
  // A tally that does not match the names is refused.
  --first_byte_tally.names[static_cast<unsigned char>('q')];
  ++first_byte_tally.names[static_cast<unsigned char>('r')];
  std::vector<order_key> keys(count);
  uint32_t bucket_begin[257];
  EXPECT_FALSE(build_keys_from_tally(entries.data(), count, 0, keys.data(), bucket_begin));
}

// Counted by their first bytes, the keys of a range of buckets are built
// alone, each bucket in table order, on this thread and on the pool, with
// the buckets outside the range empty.
TEST(OrderKeysTest, KeysOfARangeOfBuckets) {
  saved_value<thread_pool_record> saved_pool{thread_pool};
  thread_pool.threads = 4;
  std::vector<std::string> names;
  for (size_t i = 0; i < 3 * key_block_size + 17; ++i)
    names.push_back(std::string(1, "dbcabd"[i % 6]) + std::to_string(i));
  std::vector<file_entry> entries;
  for (const std::string &name : names) entries.push_back(entry_of(name));
  const size_t count = entries.size();
  for (uint64_t flip : {uint64_t{0}, ~uint64_t{0}}) {
    for (bool parallel : {false, true}) {
      bucket_tally tally;
      count_name_keys(entries.data(), count, flip, parallel, &tally);
      EXPECT_EQ(tally.longest, std::to_string(count - 1).size() + 1);
      const unsigned b = digit_of(flip, 0) ^ 'b', c = digit_of(flip, 0) ^ 'c';
      EXPECT_EQ(tally.size[b], std::count_if(names.begin(), names.end(), [](const std::string &n) {
                  return n[0] == 'b';
                }));
      const unsigned first = b < c ? b : c, end = (b < c ? c : b) + 1;
      std::vector<order_key> keys(count);
      uint32_t bucket_begin[257];
      build_name_keys_of_buckets(entries.data(), count, flip, parallel, tally, first, end,
                                 keys.data(), bucket_begin);
      std::vector<uint32_t> expected;
      for (unsigned bucket = first; bucket < end; ++bucket)
        for (uint32_t i = 0; i < count; ++i)
          if ((digit_of(flip, 0) ^ static_cast<unsigned char>(names[i][0])) == bucket)
            expected.push_back(i);
      ASSERT_EQ(bucket_begin[256], expected.size());
      for (unsigned bucket = 0; bucket < 256; ++bucket) {
        const bool inside = bucket >= first && bucket < end;
        EXPECT_EQ(bucket_begin[bucket + 1] - bucket_begin[bucket], inside ? tally.size[bucket] : 0u)
            << bucket;
      }
      for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(keys[k].place, expected[k]) << k;
        EXPECT_EQ(keys[k].bytes, key_at(entries[keys[k].place], 0, flip));
      }
      release_bucket_tally(&tally);
    }
  }
}

// Entry i becomes the one key i names, on this thread and on the pool.
TEST(OrderKeysTest, EntriesMoveToTheirKeys) {
  saved_value<thread_pool_record> saved_pool{thread_pool};
  thread_pool.threads = 4;
  std::vector<std::string> names;
  for (size_t i = 0; i < 2 * key_block_size + 5; ++i) names.push_back(std::to_string(i));
  for (bool parallel : {false, true}) {
    std::vector<file_entry> entries;
    for (const std::string &name : names) entries.push_back(entry_of(name));
    std::vector<order_key> keys(entries.size());
    for (uint32_t i = 0; i < keys.size(); ++i)
      keys[i] = {0, static_cast<uint32_t>((i * 7919 + 3) % keys.size())};
    move_entries(entries.data(), entries.size(), keys.data(), parallel);
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].name, names[(i * 7919 + 3) % keys.size()].c_str()) << i;
      ASSERT_EQ(entries[i].name_length, names[(i * 7919 + 3) % keys.size()].size()) << i;
    }
  }
}

// The same by 4-byte places, two bytes at a time, every field moved.
TEST(OrderKeysTest, EntriesMoveToTheirPlaces) {
  saved_value<thread_pool_record> saved_pool{thread_pool};
  thread_pool.threads = 4;
  std::vector<std::string> names;
  for (size_t i = 0; i < 2 * key_block_size + 5; ++i) names.push_back(std::to_string(i));
  for (bool parallel : {false, true}) {
    std::vector<file_entry> entries;
    for (size_t i = 0; i < names.size(); ++i) {
      entries.push_back(entry_of(names[i]));
      entries.back().details.number = static_cast<uint32_t>(i * 3 + 1);
      entries.back().kind = static_cast<file_kind>(i % 5);
      entries.back().name_pooled = i % 2 == 0;
    }
    const std::vector<file_entry> before = entries;
    std::vector<uint32_t> places(entries.size());
    for (uint32_t i = 0; i < places.size(); ++i)
      places[i] = static_cast<uint32_t>((i * 7919 + 3) % places.size());
    std::vector<uint16_t> scratch(entries.size());
    move_entries_to_places(entries.data(), entries.size(), places.data(), scratch.data(), parallel);
    for (size_t i = 0; i < entries.size(); ++i)
      ASSERT_EQ(memcmp(&entries[i], &before[places[i]], sizeof(file_entry)), 0) << i;
  }
}

// The extension of a name is the text from its last '.' on; a name without
// one has the empty extension, at its end.
TEST(OrderKeysTest, ExtensionsOfNames) {
  const struct {
    const char *name, *extension;
  } cases[] = {{"archive.tar.gz", ".gz"}, {"notes.", "."},   {".profile", ".profile"},
               {"b", ""},                 {".", "."},        {"..", "."},
               {"a.very-long-extension", ".very-long-extension"}};
  for (const auto &c : cases) {
    const std::string name = c.name;
    const file_entry entry = entry_of(name);
    const sort_text text = text_of<level_extension>(entry);
    EXPECT_EQ(std::string(text.text, text.length), c.extension) << c.name;
    EXPECT_EQ(text.text + text.length, entry.name + name.size()) << c.name;
    const std::string extension = c.extension;
    for (uint64_t flip : {uint64_t{0}, ~uint64_t{0}})
      for (size_t offset = 0; offset <= extension.size(); ++offset)
        EXPECT_EQ(key_at<level_extension>(entry, offset, flip),
                  expected_number(extension, offset, flip))
            << c.name << " offset " << offset;
  }
}

// Number keys order signed values as numbers, the extremes included:
// upward with flip 0, downward with flip all ones.
TEST(OrderKeysTest, NumberKeysOrderSignedValues) {
  const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -(int64_t{1} << 40), -256, -1, 0, 1, 255,
                            256, int64_t{1} << 35, INT64_MAX - 1, INT64_MAX};
  for (size_t i = 0; i + 1 < sizeof values / sizeof values[0]; ++i) {
    EXPECT_LT(number_key(values[i], 0), number_key(values[i + 1], 0)) << values[i];
    EXPECT_GT(number_key(values[i], ~uint64_t{0}), number_key(values[i + 1], ~uint64_t{0}))
        << values[i];
  }
}

// Number keys built into the buckets of one of their bytes, on this thread
// and on the pool, lie in their buckets in table order; their span holds the
// AND and the OR of the keys and the longest name.
TEST(OrderKeysTest, NumberKeysInBucketsOfOneByte) {
  saved_value<thread_pool_record> saved_pool{thread_pool};
  thread_pool.threads = 4;
  std::vector<std::string> names;
  for (size_t i = 0; i < 3 * key_block_size + 17; ++i) names.push_back("n" + std::to_string(i));
  std::vector<file_entry> entries;
  for (size_t i = 0; i < names.size(); ++i) {
    entries.push_back(entry_of(names[i]));
    struct stat status = {};
    status.st_mode = S_IFREG | 0644;
    status.st_size = static_cast<off_t>(i * 2654435761u % 100000);
    entries.back().details = new_file_details(status, nullptr, false, time_modified, false);
  }
  const size_t count = entries.size();
  for (uint64_t flip : {uint64_t{0}, ~uint64_t{0}}) {
    uint64_t all = ~uint64_t{0}, any = 0;
    for (const file_entry &entry : entries) {
      all &= number_key(size_of(entry.details), flip);
      any |= number_key(size_of(entry.details), flip);
    }
    for (bool parallel : {false, true}) {
      const number_span span = span_of_numbers(entries.data(), count, number_size, flip, parallel);
      EXPECT_EQ(span.all, all);
      EXPECT_EQ(span.any, any);
      EXPECT_EQ(span.longest, std::to_string(count - 1).size() + 1);
      for (unsigned digit : {5u, 6u, 7u}) {
        std::vector<uint32_t> expected(count);
        for (uint32_t i = 0; i < count; ++i) expected[i] = i;
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
          return digit_of(number_key(size_of(entries[a].details), flip), digit) <
                 digit_of(number_key(size_of(entries[b].details), flip), digit);
        });
        std::vector<order_key> keys(count);
        uint32_t bucket_begin[257];
        build_number_keys_by_digit(entries.data(), count, number_size, flip, digit, parallel,
                                   keys.data(), bucket_begin);
        std::vector<uint32_t> places;
        for (const order_key &key : keys) {
          EXPECT_EQ(key.bytes, number_key(size_of(entries[key.place].details), flip));
          places.push_back(key.place);
        }
        EXPECT_EQ(places, expected) << "digit " << digit << " parallel " << parallel;
        for (unsigned b = 0; b < 256; ++b)
          for (uint32_t k = bucket_begin[b]; k < bucket_begin[b + 1]; ++k)
            ASSERT_EQ(digit_of(keys[k].bytes, digit), b);
        EXPECT_EQ(bucket_begin[256], count);
      }
    }
  }
}

}  // namespace
