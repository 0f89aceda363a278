// SPDX-License-Identifier: MIT
#include "oracle/vector_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace llrint_test {
namespace {

constexpr char magic[8] = {'L', 'L', 'R', 'V', 'E', 'C', '0', '1'};
constexpr std::size_t word = 8;
constexpr std::size_t header_size = sizeof magic + 2 * word;                 // magic, seed, count
// With four directions a record is 8 * 5 + 1 = 41 bytes, packed without padding; the reader and
// the writer both take their offsets from these constants.
constexpr std::size_t record_size = word * (1 + all_directions.size()) + 1;  // x, results, flags
constexpr unsigned all_flags = inexact | invalid;

// Vector::expected is indexed by the direction's value.
static_assert([] {
  for (std::size_t i = 0; i < all_directions.size(); ++i)
    if (static_cast<std::size_t>(all_directions[i]) != i) return false;
  return true;
}());

// Lowest byte first, by shifts rather than a copy of memory, so the host's byte order has no part
// in it: 0x0102 is stored as 02 01 and six zero bytes.
void put(unsigned char *out, std::uint64_t value) {
  for (std::size_t i = 0; i < word; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Each byte is widened before the shift, because a promoted int could not be shifted by up to 56
// bits.
std::uint64_t get(const unsigned char *in) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < word; ++i)
    value |= std::uint64_t{in[i]} << (8 * i);
  return value;
}

struct Closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// Reads errno, so it must be called before another library call can change it.
std::string failure(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool write_vector_file(const std::string &path, const VectorFile &file, std::string &error) {
  File out(std::fopen(path.c_str(), "wb"));
  if (!out) {
    error = failure("cannot create", path);
    return false;
  }
  unsigned char header[header_size];
  std::memcpy(header, magic, sizeof magic);
  put(header + sizeof magic, file.seed);
  put(header + sizeof magic + word, file.vectors.size());
  bool written = std::fwrite(header, sizeof header, 1, out.get()) == 1;
  for (const Vector &v : file.vectors) {
    unsigned char record[record_size];
    put(record, v.x);
    for (std::size_t d = 0; d < v.expected.size(); ++d)
      put(record + word * (1 + d), static_cast<std::uint64_t>(v.expected[d]));
    record[record_size - 1] = static_cast<unsigned char>(v.flags);
    // After a failed write the remaining records are skipped, which leaves errno as the failure
    // set it.
    written = written && std::fwrite(record, sizeof record, 1, out.get()) == 1;
  }
  // Closing flushes the buffer, so a full disk may show only here. release() keeps Closer from
  // closing the file a second time; when a write has already failed, fclose is not reached and
  // Closer does the closing. A failure leaves the incomplete file in place.
  if (!written || std::fclose(out.release()) != 0) {
    error = failure("cannot write", path);
    return false;
  }
  return true;
}

std::optional<VectorFile> read_vector_file(const std::string &path, std::string &error) {
  File in(std::fopen(path.c_str(), "rb"));
  if (!in) {
    error = failure("cannot open", path);
    return std::nullopt;
  }
  unsigned char header[header_size];
  if (std::fread(header, sizeof header, 1, in.get()) != 1 ||
      std::memcmp(header, magic, sizeof magic) != 0) {
    error = path + " is not a vector file";
    return std::nullopt;
  }
  VectorFile file{get(header + sizeof magic), {}};
  const std::uint64_t count = get(header + sizeof magic + word);
  constexpr std::uint64_t reserved_at_most = std::uint64_t{1}
                                             << 22;  // a corrupt count allocates nothing big
  // The cap limits only the reservation: a file with more than 2^22 vectors is still read whole,
  // the vector growing as needed.
  file.vectors.reserve(
      static_cast<std::size_t>(count < reserved_at_most ? count : reserved_at_most));
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char record[record_size];
    if (std::fread(record, sizeof record, 1, in.get()) != 1) {
      // The index counts from 0, so "ends at vector 3 of 10" means that three whole records were
      // read.
      error = path + " ends at vector " + std::to_string(i) + " of " + std::to_string(count);
      return std::nullopt;
    }
    Vector v{get(record), {}, no_flags};
    for (std::size_t d = 0; d < v.expected.size(); ++d)
      v.expected[d] = static_cast<long long>(get(record + word * (1 + d)));
    const unsigned flags = record[record_size - 1];
    // Only the values 0 to 3 pass, so the cast below yields a combination of known flags.
    if (flags & ~all_flags) {
      error = path + ": vector " + std::to_string(i) + " has unknown flags";
      return std::nullopt;
    }
    v.flags = static_cast<Flags>(flags);
    file.vectors.push_back(v);
  }
  // A byte left over means that the count and the records disagree, so the whole file is refused.
  if (std::fgetc(in.get()) != EOF) {
    error = path + " goes on after its " + std::to_string(count) + " vectors";
    return std::nullopt;
  }
  return file;
}

}  // namespace llrint_test
