// The catalogue on PostgreSQL against the catalogue on SQLite: one script
// of look-ups, lists under adversarial filters, changes that succeed and
// changes that fail, run step by step on both storages, must answer alike
// at every step. Ids are left out of the answers (PostgreSQL's sequences
// advance on a refused insert, store.db's ids do not), names and addresses
// stand for the rows. The filter rule itself is held against SQLite's own
// LIKE over case-folded texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/core/common_storage.h"
#include "db/casefold.h"
#include "db/stored_hours.h"
#include "db/testing/backend_storage.h"

namespace db {
namespace {

using testing::At;

std::string Describe(const CashWithStore& c) {
  return c.Name + " | " + c.Store + " | " + c.Address + " | " +
         (c.CsCashId.Valid ? c.CsCashId.String : "-") + " | " +
         (c.CsStoreId.Valid ? c.CsStoreId.String : "-");
}

std::string Describe(const Store& s) {
  return s.Name + " | " + (s.CsStoreid.Valid ? s.CsStoreid.String : "-") + " | " +
         (s.Zone.Valid ? s.Zone.String : "-") + " | " + StoredHoursText(s.Hours).value_or("-");
}

std::string Describe(const StoreWithCashs& s) {
  // The cast picks the Store overload; without it the call would resolve to this same function and
  // recurse without end.
  return Describe(static_cast<const Store&>(s)) + " | " + std::to_string(s.Cashs);
}

std::string Describe(const CashNewest& n) {
  std::string out = Describe(n.Cash);
  // A kind with no record still takes its place as "-", so a date stored under the wrong kind
  // shows up as a difference.
  for (const std::optional<Time>& t : n.Newest) out += " | " + (t ? common::FormatDb(*t) : "-");
  return out;
}

// Rows are joined in the order the storage gave them, so the order is part of the answer. An empty
// list gives "[]", which differs from a failure's text.
template <class R>
std::string Describe(const std::vector<R>& list) {
  std::string out = "[";
  for (const R& r : list) out += Describe(r) + "; ";
  return out + "]";
}

// A step's answer: the failure's text, or what it gave.
template <class R>
std::string Answer(const Error& err, const R& got) {
  // `got` must stay a reference: callers pass the storage call and its output variable in one
  // argument list, and the reference is read only here, after the call has filled it. On failure
  // it is not looked at.
  return err ? "ошибка: " + err.Message() : Describe(got);
}

using Step = std::function<std::string(Storage*)>;

// The id of a terminal by its address, on that storage.
int64_t IdAt(Storage* s, const std::string& address) {
  CashWithStore c;
  // Any failed look-up gives -1, which the steps pass on as the id, so a step about an unknown
  // address still makes its call and its failure is compared too.
  return s->CashByAddress(address, &c) ? -1 : c.Id;
}
int64_t StoreIdOf(Storage* s, const std::string& name) {
  Store st;
  return s->StoreByName(name, &st) ? -1 : st.Id;
}

Step Add(std::string name, std::string store, std::string address) {
  // Captured by copy, because the step runs long after this function's parameters are gone.
  return [=](Storage* s) {
    CashWithStore c;
    return Answer(s->CashWithStoreAdd(name, store, address, &c), c);
  };
}
Step ListCash(std::string filter) {
  return [=](Storage* s) {
    std::vector<CashWithStore> list;
    return Answer(s->CashWithStoreListByFilter(filter, &list), list);
  };
}
Step ListStores(std::string filter) {
  return [=](Storage* s) {
    std::vector<StoreWithCashs> list;
    return Answer(s->StoreListByFilter(filter, &list), list);
  };
}
Step ListNewest(std::string filter) {
  return [=](Storage* s) {
    std::vector<CashNewest> list;
    return Answer(s->CashNewestListByFilter(filter, &list), list);
  };
}
Step NewestOf(std::string address) {
  return [=](Storage* s) {
    CashNewest n;
    // The id is looked up when the step runs and on the storage it runs on, since the two storages
    // may number the same terminal differently.
    return Answer(s->CashNewestById(IdAt(s, address), &n), n);
  };
}
// `address` finds the terminal as it is now; `to` is the address it should have afterwards.
Step Edit(std::string address, std::string name, std::string store, std::string to) {
  return [=](Storage* s) {
    CashWithStore c;
    return Answer(s->CashEdit(IdAt(s, address), name, store, to, &c), c);
  };
}
Step Import(std::string cs_store, std::string cs_cash, std::string name, std::string store,
            std::string address) {
  return [=](Storage* s) {
    CashWithStore c;
    return Answer(s->CsCashAdd(cs_store, cs_cash, name, store, address, &c), c);
  };
}
Step StoreAdd(std::string name) {
  return [=](Storage* s) {
    Store st;
    return Answer(s->StoreAdd(name, &st), st);
  };
}
Step StoreEdit(std::string name, std::string to) {
  return [=](Storage* s) {
    Store st;
    return Answer(s->StoreEdit(StoreIdOf(s, name), to, &st), st);
  };
}
Step StoreSetTime(std::string name, StoreTimeChange change) {
  return [=](Storage* s) {
    Store st;
    return Answer(s->StoreSetTime(StoreIdOf(s, name), change, &st), st);
  };
}
Step StoreRemove(std::string name) {
  return [=](Storage* s) {
    Error err = s->StoreRemove(StoreIdOf(s, name));
    return err ? "ошибка: " + err.Message() : "удалён";
  };
}
Step StoreMerge(std::string name, std::string into) {
  return [=](Storage* s) {
    Store st;
    return Answer(s->StoreMerge(StoreIdOf(s, name), StoreIdOf(s, into), &st), st);
  };
}
Step CashRemove(std::string address) {
  return [=](Storage* s) {
    Error err = s->CashRemove(IdAt(s, address));
    return err ? "ошибка: " + err.Message() : "удалена";
  };
}
Step Lookups(std::string name, std::string store, std::string address) {
  return [=](Storage* s) {
    CashWithStore by_name, by_address, by_id;
    std::string out = Answer(s->CashByName(name, store, &by_name), by_name);
    out += " / " + Answer(s->CashByAddress(address, &by_address), by_address);
    // The look-up by id goes through the address, so for an unknown address it is asked for -1 and
    // its failure joins the answer.
    return out + " / " + Answer(s->CashWithStoreById(IdAt(s, address), &by_id), by_id);
  };
}
// Only the pointer of `date` is captured, so it has to outlive the step; the string literals of
// the script do.
Step Record(std::string address, const char* date) {
  return [=](Storage* s) {
    Ad ad;
    ad.Cashid = IdAt(s, address);
    ad.Date = At(date);
    Error err = s->AdAdd(&ad);
    return err ? "ошибка: " + err.Message() : "сохранена";
  };
}

// Filters meant to trip a matcher: runs of wildcards, wildcards at the
// ends, bytes of SQL and of patterns in other dialects, letters of several
// alphabets in both cases, broken UTF-8.
const std::vector<std::string>& AdversarialFilters() {
  // The terminal list also matches the filter against the id's digits, and ids may differ between
  // the storages, so a filter of digits alone could answer differently with nothing wrong. The
  // dots in "10.0." and "0.1" keep them clear of ids.
  static const std::vector<std::string> kFilters = {
      "",
      "%",
      "_",
      "%%_%%",
      "____________________________",
      "к%а%с%с%а%b",
      "%a%a%a%a%a%a%ab",
      std::string(40, '%') + "z",
      "ё",
      "Ё",
      "е",
      "ΣΊΓΜΑ",
      "ß",
      "10.0.",
      "0.1",
      "\\",
      "\\%",
      "[a-z]",
      "*",
      ".*",
      "'",
      "' OR '1'='1",
      "%' OR 1=1 --",
      "\xff",
      "\xd0",
      "К\xd0",
  };
  return kFilters;
}

std::vector<Step> Script() {
  // Steps build on the state left by earlier ones, so moving one changes what the later ones
  // exercise.
  std::vector<Step> steps = {
      Add("Касса 1", "Магазин Ёлка", "10.0.0.1"),
      Add("касса 2", "магазин ёлка", "10.0.0.2"),
      Add("Kassa " + std::string(30, 'a'), "Shop", "10.0.1.17"),
      Add("Σίγμα", "Магазин Ёлка", "10.0.3.39"),
      Add("Straße", "Склад_1", "192.168.0.10"),
      Lookups("Касса 1", "Магазин Ёлка", "10.0.0.1"),
      Lookups("касса 1", "Магазин Ёлка", "10.0.0.9"),
      Record("10.0.0.1", "2024-05-01 10:00:00+00:00"),
      Record("10.0.3.39", "2024-05-02 11:00:00.25+03:00"),
      NewestOf("10.0.0.1"),
      NewestOf("10.0.0.99"),
  };
  // Each filter adds three steps after the 11 above, so a step number in a failure leads back to
  // its filter: step 40 is 29 past them, 29 / 3 = 9 with remainder 2, hence the filter at index 9
  // ("Ё") and ListNewest.
  for (const std::string& f : AdversarialFilters()) {
    steps.push_back(ListCash(f));
    steps.push_back(ListStores(f));
    steps.push_back(ListNewest(f));
  }
  const std::vector<Step> changes = {
      Add("Касса 1", "Магазин Ёлка", "10.0.0.5"),    // the name taken in the store
      Add("Касса 9", "Магазин Ёлка", "10.0.0.2"),    // the address taken
      Add("#1", "Магазин", "10.0.0.6"),              // a bad name
      Add("Касса 6", "Магазин", "10.0.0.256"),       // a bad address
      Edit("10.0.0.2", "Касса 2", "Новый", "10.0.0.20"),
      Edit("10.0.0.20", "Касса 1", "Магазин Ёлка", "10.0.0.20"),
      Edit("10.0.0.99", "Касса 7", "Магазин", "10.0.0.7"),
      StoreAdd("Склад_1"),
      StoreAdd("Пустой"),
      StoreEdit("Пустой", "Shop"),
      StoreEdit("Пустой", "Пустой 2"),
      StoreSetTime("Пустой 2", StoreTimeChange{NullString::Of("Europe/Moscow"), std::nullopt}),
      StoreSetTime("Нет такого", StoreTimeChange{NullString::Of("UTC"), std::nullopt}),
      StoreRemove("Shop"),
      StoreRemove("Пустой 2"),
      StoreRemove("Нет такого"),
      Import("s-1", "c-1", "Касса 1", "Магазин Ёлка", "10.0.0.1"),
      Import("s-1", "c-1", "Касса 1", "Центр", "10.0.0.1"),
      Import("s-2", "c-2", "Касса 1", "Центр", "10.0.0.30"),
      Import("s-3", "c-3", "Касса 3", "Центр", "10.0.0.31"),
      Import("s-4", "c-4", "Straße", "Склад_1", "192.168.0.10"),
      Import("s-4", "c-5", "Σίγμα", "Склад_1", "192.168.0.10"),
      CashRemove("10.0.3.39"),
      CashRemove("10.0.3.39"),
      StoreAdd("24 часа"),
      StoreAdd("24"),
      Add("Касса 1", "24 часа", "10.0.5.1"),
      StoreMerge("24 часа", "Центр"),     // the name Касса 1 taken there
      StoreMerge("24 часа", "24 часа"),
      StoreMerge("Нет такого", "Центр"),
      StoreMerge("Центр", "24 часа"),
      ListCash(""),
      ListStores(""),
      ListNewest(""),
  };
  steps.insert(steps.end(), changes.begin(), changes.end());
  return steps;
}

TEST(CatalogueDifferential, EveryStepAnswersAsOnSqlite) {
  testing::BackendStorage lite(testing::Backend::kSqlite);
  testing::BackendStorage pg(testing::Backend::kPostgres);
  ASSERT_NE(lite.storage(), nullptr);
  ASSERT_NE(pg.storage(), nullptr);
  const std::vector<Step> steps = Script();
  for (size_t i = 0; i < steps.size(); ++i) {
    // A mismatch does not stop the loop, and the storages may hold different rows from then on, so
    // the first failing step is the one to read.
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(steps[i](pg.storage()), steps[i](lite.storage()));
  }
}

// The filters' rule is store.db's LIKE over case-folded texts, whatever the
// pattern.
TEST(CatalogueDifferential, FilterRuleIsSqliteLike) {
  testing::TempStorage s;
  ASSERT_NE(s.storage(), nullptr);
  const std::vector<std::string> texts = {
      "Касса " + std::string(30, 'a'), "магазин ёлка", "Σίγμα", "Straße", "10.0.1.17", "", "%_",
      "К\xd0", "\xff\xfe",
  };
  std::vector<std::string> patterns = AdversarialFilters();
  // These patterns are not wrapped in '%', so both ends are anchored. "к_сс_" with 31 more '_' is
  // 36 characters, exactly "Касса " and 30 letters: it matches only if '_' takes a whole
  // character, as the Cyrillic letters are two bytes each.
  patterns.insert(patterns.end(), {"к_сс_%", "к_сс_" + std::string(31, '_'), "%ё%", "_%_", "a%"});
  auto quoted = [](const std::string& t) {
    std::string out = "'";
    // Doubling the quote keeps filters such as "' OR '1'='1" inside the literal; a backslash needs
    // nothing, being an ordinary character in SQLite's strings.
    for (char c : t) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  for (const std::string& t : texts) {
    for (const std::string& p : patterns) {
      SCOPED_TRACE("'" + t + "' LIKE '" + p + "'");
      const bool sqlite = s.raw().Int("SELECT casefold(" + quoted(t) + ") LIKE casefold(" +
                                      quoted(p) + ")") == 1;
      // Each side folds with its own function, so a difference between FoldCase and the SQL
      // casefold can fail here as well as one in the matching.
      EXPECT_EQ(core::Like(FoldCase(t), FoldCase(p)), sqlite);
    }
  }
}

}  // namespace
}  // namespace db
