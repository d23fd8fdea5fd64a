// What every database's error tells the storage-neutral code, however the
// database words it: whether it broke a unique constraint (a repeated
// record, a name or address taken).
#pragma once

#include "common/error.h"

namespace db {

class DatabaseError : public common::ErrorInfo {
 public:
  virtual bool UniqueViolation() const = 0;
};

}  // namespace db
