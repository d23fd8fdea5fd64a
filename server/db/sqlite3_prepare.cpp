// The statement set: every SQL text the storage runs, prepared once at
// start-up in a fixed order, and the parameter records of the statistics
// statements.
#include "db/log.h"
#include "db/sql_builder.h"
#include "db/sqlite3.h"

namespace db {

// The first string of each entry is the parameter's name as the SQL texts spell it after the
// colon, so "cashid" here serves :cashid there; a rename has to be made on both sides.
// StatsRequestWith builds the tables of the longer statistics requests from this one, so an entry
// added here turns up in theirs too.
template <>
std::span<const Field<statsRequest>> FieldsOf<statsRequest>() {
  // Static because the returned span only points at the array; a plain local array would be gone
  // by the time the caller read it.
  static const Field<statsRequest> kFields[] = {
      {"cashid", "", &statsRequest::Cashid},
      {"from", "", &statsRequest::From},
      {"to", "", &statsRequest::To},
  };
  return kFields;
}

namespace {

// The fields of statsRequest followed by one more field of the request R.
template <class R>
std::vector<Field<R>> StatsRequestWith(Field<R> extra) {
  // R has statsRequest as a base, so its fields can be restated as fields of R. Taking them from
  // the one table keeps the window parameters the same in all the derived requests.
  std::vector<Field<R>> f = Embed<R, statsRequest>(FieldsOf<statsRequest>());
  // The extra field goes last: adStatsByNameRequest ends up with cashid, from, to, name, in that
  // order.
  f.push_back(std::move(extra));
  return f;
}

}  // namespace

template <>
std::span<const Field<adStatsByNameRequest>> FieldsOf<adStatsByNameRequest>() {
  // Built on the first call and kept until the program ends; the language runs the initialiser
  // once even if several threads arrive together. The returned span views the vector's elements,
  // so the vector must not grow or be replaced later. It is const for that reason as well.
  static const auto kFields =
      StatsRequestWith<adStatsByNameRequest>({"name", "", &adStatsByNameRequest::Name});
  return kFields;
}

template <>
std::span<const Field<adStatsByPlaylistRequest>> FieldsOf<adStatsByPlaylistRequest>() {
  // Only the string has to agree with the SQL, where playlist_name is both the column and the
  // parameter; the spelling of the C++ member does not matter to SQLite.
  static const auto kFields = StatsRequestWith<adStatsByPlaylistRequest>(
      {"playlist_name", "", &adStatsByPlaylistRequest::PlaylistName});
  return kFields;
}

template <>
std::span<const Field<interventionTypeRequest>> FieldsOf<interventionTypeRequest>() {
  // Serves type=:type in interventionStatsByType and interventionStatsListCashidByType.
  static const auto kFields =
      StatsRequestWith<interventionTypeRequest>({"type", "", &interventionTypeRequest::Type});
  return kFields;
}

template <>
std::span<const Field<messageStatsRequest>> FieldsOf<messageStatsRequest>() {
  // The parameter is text although the column is message: both ByText statements and the check
  // interventionExists compare message=:text. Naming the field after the column would leave :text
  // without a value, and SQLite treats an unbound parameter as NULL, which equals nothing.
  static const auto kFields =
      StatsRequestWith<messageStatsRequest>({"text", "", &messageStatsRequest::Text});
  return kFields;
}

template <>
std::span<const Field<filterRequest>> FieldsOf<filterRequest>() {
  // One entry is enough even for cashWithStoreListByFilter, which uses :filter four times, because
  // SQLite gives a repeated named parameter a single slot. The SQL adds no wildcards of its own,
  // so the caller's value must carry them: "north" matches only a whole value, "%north%" matches
  // it anywhere inside.
  static const Field<filterRequest> kFields[] = {
      {"filter", "", &filterRequest::Filter},
  };
  return kFields;
}

// Pairs each statement member with its SQL, the plain look-ups and writes first and the generated
// statistics after them. Nothing touches the database here; prepare() walks the list and compiles
// it. A new statement needs an entry here, or its member is not prepared by that loop.
std::vector<sqliteStorage::StatementText> sqliteStorage::statementTexts() {
  using S = sqliteStorage;
  // csCashAdd and csStoreAdd insert or adopt a row, and the first ON CONFLICT clause whose key
  // clashes decides. Say the address is taken by a row with cs_cashid 5 and the new record brings
  // an unused 7: the address clause applies, its WHERE is false, nothing changes and RETURNING
  // gives no row. Had the old cs_cashid been NULL, the row would take 7. documentPaymentRemove
  // finds its payments through the document rows, so it has to run before documentRemove, or its
  // subquery no longer sees them.
  std::vector<StatementText> set = {
      {&S::cashById, "SELECT * FROM cash_store WHERE cashid=:cashid"},
      {&S::cashByCsCashId, "SELECT * FROM cash WHERE cs_cashid=:cs_cashid"},
      {&S::cashUpdate,
       "UPDATE cash SET name=:name, storeid=:storeid, address=:address WHERE cashid=:cashid "
       "RETURNING *"},
      {&S::cashRemove, "DELETE FROM cash WHERE cashid=:cashid"},
      {&S::cashByAddress, "SELECT * FROM cash_store WHERE address=:address"},
      {&S::cashByName, "SELECT * FROM cash_store WHERE name=:name AND store=:store"},
      {&S::cashWithStoreById, "SELECT * FROM cash_store WHERE cashid=:cashid"},
      {&S::cashWithStoreList, "SELECT * FROM cash_store"},
      {&S::cashWithStoreListByFilter,
       "SELECT * FROM cash_store WHERE name LIKE :filter OR store LIKE :filter OR cashid LIKE "
       ":filter OR address LIKE :filter"},
      {&S::cashWithStoreListByStoreid, "SELECT * FROM cash_store WHERE storeid=:storeid"},
      {&S::cashAdd,
       "INSERT INTO cash (name, storeid, address) VALUES(:name,:storeid,:address) RETURNING *"},
      {&S::csCashAdd,
       "INSERT INTO cash (name, storeid, address, cs_cashid) "
       "VALUES(:name,:storeid,:address,:cs_cashid) "
       "ON CONFLICT(cs_cashid) DO UPDATE SET name = excluded.name, storeid = excluded.storeid, "
       "address = excluded.address "
       "ON CONFLICT(address) DO UPDATE SET name = excluded.name, storeid = excluded.storeid, "
       "cs_cashid = excluded.cs_cashid WHERE cs_cashid IS NULL OR cs_cashid = excluded.cs_cashid "
       "ON CONFLICT(storeid, name) DO UPDATE SET cs_cashid = excluded.cs_cashid, "
       "address = excluded.address WHERE cs_cashid IS NULL RETURNING *"},
      {&S::storeById, "SELECT * FROM store WHERE storeid=:storeid"},
      {&S::storeByName, "SELECT * FROM store WHERE name=:name"},
      {&S::storeList, "SELECT * FROM store"},
      {&S::storeListWithFilter, "SELECT * FROM store WHERE name LIKE :filter"},
      {&S::storeAdd, "INSERT INTO store (name) VALUES(:name) RETURNING *"},
      {&S::storeUpdate, "UPDATE store SET name=:name WHERE storeid=:storeid RETURNING *"},
      {&S::storeRemove, "DELETE FROM store WHERE storeid=:storeid"},
      {&S::csStoreAdd,
       "INSERT INTO store (name, cs_storeid) VALUES(:name,:cs_storeid) "
       "ON CONFLICT(cs_storeid) DO UPDATE SET name = excluded.name "
       "ON CONFLICT(name) DO UPDATE SET cs_storeid = excluded.cs_storeid "
       "WHERE cs_storeid IS NULL RETURNING *"},
      {&S::adLast, "SELECT * FROM ad WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"},
      {&S::adExists, "SELECT 1 FROM ad WHERE name=:name LIMIT 1"},
      {&S::adPlaylistExists, "SELECT 1 FROM ad WHERE playlist_name=:playlist_name LIMIT 1"},
      {&S::adAdd,
       "INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
       "screen_index, playlist_name) VALUES(:cashid,:date,:duration,:name,:path,:number,"
       ":target_duration,:screen_index,:playlist_name) RETURNING *"},
      {&S::adRemove, "DELETE FROM ad WHERE cashid=:cashid"},
      {&S::documentLast, "SELECT * FROM document WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"},
      {&S::documentPayment, "SELECT * FROM document_payment WHERE docid=:docid"},
      {&S::documentAdd,
       "INSERT INTO document (cashid, date, duration, duration_forming, duration_payment, "
       "duration_processing, duration_access_test, duration_attendant_mode, sum, positions, "
       "help, cashier, bags, client_card, closed) VALUES(:cashid,:date,:duration,"
       ":duration_forming,:duration_payment,:duration_processing,:duration_access_test,"
       ":duration_attendant_mode,:sum,:positions,:help,:cashier,:bags,:client_card,:closed) "
       "RETURNING *"},
      {&S::documentRemove, "DELETE FROM document WHERE cashid=:cashid"},
      {&S::documentPaymentAdd,
       "INSERT INTO document_payment (docid,code,type,sum) VALUES (:docid,:code,:type,:sum) "
       "RETURNING *"},
      {&S::documentPaymentRemove,
       "DELETE FROM document_payment WHERE docid IN (SELECT id FROM document WHERE "
       "cashid=:cashid)"},
      {&S::interventionLast,
       "SELECT * FROM intervention WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"},
      {&S::interventionExists, "SELECT 1 FROM intervention WHERE message=:text LIMIT 1"},
      {&S::interventionAdd,
       "INSERT INTO intervention (cashid, date, type, duration_access_test, "
       "duration_attendant_mode, check_status, message) VALUES(:cashid,:date,:type,"
       ":duration_access_test,:duration_attendant_mode,:check_status,:message) RETURNING *"},
      {&S::interventionRemove, "DELETE FROM intervention WHERE cashid=:cashid"},
      {&S::positionLast, "SELECT * FROM position WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"},
      {&S::positionAdd,
       "INSERT INTO position (cashid, date, incashier, inedit, barcode, fractional, fromscales, "
       "visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight, wrongweight, "
       "notfound, duration_weighting, duration_adding, duration_placed) VALUES(:cashid,:date,"
       ":incashier,:inedit,:barcode,:fractional,:fromscales,:visualverify,:bypassweightcontrol,"
       ":min_age,:fuzzyweight,:lowweight,:wrongweight,:notfound,:duration_weighting,"
       ":duration_adding,:duration_placed) RETURNING *"},
      {&S::positionRemove, "DELETE FROM position WHERE cashid=:cashid"},
      {&S::sessionLast, "SELECT * FROM session WHERE cashid=:cashid ORDER BY begin DESC LIMIT 1"},
      {&S::sessionAdd,
       "INSERT INTO session (cashid, begin, end) VALUES (:cashid,:begin,:end) RETURNING *"},
      {&S::sessionRemove, "DELETE FROM session WHERE cashid=:cashid"},
  };

  // Each template is the common text of one record kind, from which the queries below are built by
  // adding a condition and a grouping column. They are kept in locals because each is used several
  // times.
  const std::string ad = sqlAdTemplate();
  const std::string document = sqlDocumentTemplate();
  const std::string intervention = sqlInterventionTemplate();
  const std::string position = sqlPositionTemplate();
  const std::string session = sqlSessionTemplate();
  // The joined forms serve the breakdowns per terminal. Columns that cash_store has too, such as
  // name and cashid, are written with their table in these queries (ad.name, ad.cashid), since a
  // bare name found on both sides of a join is an ambiguity error in SQLite. The second argument
  // is that qualifier; for sessions it is session_duration, not session.
  const std::string adJoined = sqlJoinCashWithStore(ad, "ad");
  const std::string documentJoined = sqlJoinCashWithStore(document, "document");
  const std::string interventionJoined = sqlJoinCashWithStore(intervention, "intervention");
  const std::string positionJoined = sqlJoinCashWithStore(position, "position");
  const std::string sessionJoined = sqlJoinCashWithStore(session, "session_duration");
  // Shared by the message statistics that are not tied to one text. The ByText queries do without
  // it, as message=:text is never true for a NULL message.
  const std::string_view withMessage = "message IS NOT NULL AND message!=''";
  // The explicit std::string is needed because a string_view cannot be joined to a literal with +.
  // The result is the same condition narrowed to one terminal.
  const std::string cashWithMessage = std::string(withMessage) + " AND cashid=:cashid";

  // The second argument of sqlBuildQuery is the extra condition and the third the grouping column:
  // adStatsListPlaylistByName keeps the rows of one ad and groups them by playlist.
  // cashSessionStatsList is written out because it returns single sessions, those that overlap the
  // window. With from 100 and to 200, a session 50 to 120 is in (120>100, 50<200), while 50 to 100
  // and 200 to 250 are out, since both comparisons are strict.
  std::vector<StatementText> stats = {
      {&S::adStats, sqlBuildQuery(ad, "", "")},
      {&S::adStatsByName, sqlBuildQuery(ad, "name=:name", "")},
      {&S::adStatsByPlaylist, sqlBuildQuery(ad, "playlist_name=:playlist_name", "")},
      {&S::adStatsListName, sqlBuildQuery(ad, "", "name")},
      {&S::adStatsListPlaylist, sqlBuildQuery(ad, "", "playlist_name")},
      {&S::adStatsListCashidByName, sqlBuildQuery(adJoined, "ad.name=:name", "ad.cashid")},
      {&S::adStatsListPlaylistByName, sqlBuildQuery(ad, "name=:name", "playlist_name")},
      {&S::adStatsListCashidByPlaylist,
       sqlBuildQuery(adJoined, "ad.playlist_name=:playlist_name", "ad.cashid")},
      {&S::adStatsListNameByPlaylist, sqlBuildQuery(ad, "playlist_name=:playlist_name", "name")},
      {&S::cashAdStats, sqlBuildQuery(ad, "cashid=:cashid", "")},
      {&S::cashAdStatsListName, sqlBuildQuery(ad, "cashid=:cashid", "name")},
      {&S::cashAdStatsListPlaylist, sqlBuildQuery(ad, "cashid=:cashid", "playlist_name")},
      {&S::documentStats, sqlBuildQuery(document, "", "")},
      {&S::documentStatsListCashid, sqlBuildQuery(documentJoined, "", "document.cashid")},
      {&S::cashDocumentStats, sqlBuildQuery(document, "cashid=:cashid", "")},
      {&S::interventionStats, sqlBuildQuery(intervention, "", "")},
      {&S::interventionStatsListType, sqlBuildQuery(intervention, "", "type")},
      {&S::cashInterventionStats, sqlBuildQuery(intervention, "cashid=:cashid", "")},
      {&S::cashInterventionStatsListType, sqlBuildQuery(intervention, "cashid=:cashid", "type")},
      {&S::interventionStatsByType, sqlBuildQuery(intervention, "type=:type", "")},
      {&S::interventionStatsListCashidByType,
       sqlBuildQuery(interventionJoined, "type=:type", "intervention.cashid")},
      {&S::messageStats, sqlBuildQuery(intervention, withMessage, "")},
      {&S::messageStatsListText, sqlBuildQuery(intervention, withMessage, "message")},
      {&S::messageStatsByText, sqlBuildQuery(intervention, "message=:text", "")},
      {&S::messageStatsListCashidByText,
       sqlBuildQuery(interventionJoined, "message=:text", "intervention.cashid")},
      {&S::cashMessageStats, sqlBuildQuery(intervention, cashWithMessage, "")},
      {&S::cashMessageStatsListText, sqlBuildQuery(intervention, cashWithMessage, "message")},
      {&S::positionStats, sqlBuildQuery(position, "", "")},
      {&S::positionStatsListCashid, sqlBuildQuery(positionJoined, "", "position.cashid")},
      {&S::cashPositionStats, sqlBuildQuery(position, "cashid=:cashid", "")},
      {&S::sessionStats, sqlBuildQuery(session, "", "")},
      {&S::sessionStatsListCashid, sqlBuildQuery(sessionJoined, "", "session_duration.cashid")},
      {&S::cashSessionStats, sqlBuildQuery(session, "cashid=:cashid", "")},
      {&S::cashSessionStatsList,
       "SELECT begin,end,duration FROM session_duration WHERE cashid=:cashid AND end>:from AND "
       "begin<:to"},
  };
  // Move iterators hand over the long SQL strings instead of copying them; stats is not read again
  // afterwards.
  set.insert(set.end(), std::make_move_iterator(stats.begin()),
             std::make_move_iterator(stats.end()));
  return set;
}

// SQLite resolves table and column names while preparing, so the schema must be complete before
// this runs. The first failure ends the loop: statements earlier in the list are prepared by then,
// later ones are not, and the storage is not ready for use.
Error sqliteStorage::prepare() {
  // The loop keeps the returned vector alive until it ends, so the references into it stay valid.
  for (StatementText& text : statementTexts()) {
    // The member pointer picks the statement object inside this storage. The parentheses matter: &
    // binds tighter than ->*, so without them the expression would take the address of this.
    if (Error err = db->Prepare(text.sql, &(this->*text.member))) {
      Log().Errorf("Ошибка подготовки запроса '%s'", text.sql);
      return err;
    }
  }
  return {};
}

}  // namespace db
