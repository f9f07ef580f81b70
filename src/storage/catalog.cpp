/*
 * Maps a catalogue item to one row plus three child tables, and back. Writes go through
 * write_item, which stores the row and then replaces its lists in the same transaction; removal
 * has a transaction of its own. Reads that need the lists run in read_in_snapshot: `get` loads
 * them for one item, while `list` loads them for all items found and hands each row to its owner
 * through a map. Both ways of loading must keep the same order within an item.
 */
#include "storage/catalog.hpp"

#include <string>
#include <unordered_map>

#include "core/text.hpp"
#include "storage/counters.hpp"

namespace brevano::storage {

using catalog::BundleComponent;
using catalog::CatalogItem;
using catalog::PriceTier;
using core::fail;
using core::Result;

namespace {

// kCatalogColumns is constexpr and so has its value before this string is built at program start;
// no order of initialisation between files matters.
const std::string kSelectItem =
    std::string("SELECT ")
        .append(kCatalogColumns)
        .append(" FROM catalog_items WHERE company_id = ?1 AND id = ?2");
// The filter on ?2 appears again in load_lists_of_listed, which must pick the same items; change
// both together. An empty pattern selects everything, and SQLite's LIKE ignores case for ASCII
// letters.
const std::string kSelectItems = std::string("SELECT ")
                                     .append(kCatalogColumns)
                                     .append(
                                         " FROM catalog_items WHERE company_id = ?1 AND (?2 = '' "
                                         "OR description LIKE '%' || ?2 || "
                                         "'%') ORDER BY description");

// Columns are read by name, so this mapper serves the single-item query and also the listed one,
// which puts `item_id` in front.
PriceTier price_tier_from_row(Row& row) {
  PriceTier tier;
  tier.min_qty = row.integer("min_qty");
  tier.unit_price = row.text("unit_price");
  return tier;
}

BundleComponent bundle_component_from_row(Row& row) {
  BundleComponent component;
  component.item_id = row.text("component_item_id");
  component.quantity = row.text("quantity");
  component.description = row.text("description");
  return component;
}

// Fills the item's tiers (by min_qty), components (in stored order) and
// charge ids (by id text) from one connection.
Result<void> load_lists(Connection& connection, CatalogItem& item) {
  auto tiers = connection.fetch_all(
      "SELECT min_qty, unit_price FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2 "
      "ORDER BY min_qty",
      price_tier_from_row, item.company_id, item.id);
  if (!tiers) return fail(tiers.error());
  auto components = connection.fetch_all(
      "SELECT component_item_id, quantity, description FROM catalog_components WHERE company_id "
      "= ?1 AND item_id = ?2 ORDER BY seq",
      bundle_component_from_row, item.company_id, item.id);
  if (!components) return fail(components.error());
  auto charge_ids = connection.fetch_all(
      "SELECT charge_id FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2 ORDER "
      "BY charge_id",
      [](Row& row) { return row.text("charge_id"); }, item.company_id, item.id);
  if (!charge_ids) return fail(charge_ids.error());
  // The lists are moved in only after all three reads succeeded, so a failure leaves the item's
  // lists as they were.
  item.tiers = std::move(*tiers);
  item.components = std::move(*components);
  item.charge_ids = std::move(*charge_ids);
  return {};
}

// The lists of every item that kSelectItems gives for (company, pattern), in
// three statements whatever the number of items: each row names its item,
// and the lists keep the order of the single-item reads within each item.
Result<void> load_lists_of_listed(Connection& connection, std::vector<CatalogItem>& items,
                                  std::string_view company_id, std::string_view pattern) {
  if (items.empty()) return {};
  // The keys are views of the items' own ids and the values point into the vector, so `items` must
  // not grow, shrink or be reordered while this map is in use.
  std::unordered_map<std::string_view, CatalogItem*> by_id;
  by_id.reserve(items.size());
  for (CatalogItem& item : items) by_id.emplace(item.id, &item);
  // Gives null for a row whose item is not in the map, and the readers below then skip that row.
  const auto item_of = [&](Row& row) -> CatalogItem* {
    const auto found = by_id.find(row.text("item_id"));
    return found == by_id.end() ? nullptr : found->second;
  };
  // Rows are handed to their items as they are read; the vectors the fetches
  // return stay empty.
  static const std::string kListed =
      " AND item_id IN (SELECT id FROM catalog_items WHERE company_id = ?1 AND (?2 = '' OR "
      "description LIKE '%' || ?2 || '%'))";
  // Sorting by item first groups the rows; `min_qty` then gives the order in which the tiers are
  // appended. For an item with tiers 10 and 1, the one for 1 is pushed first, just as load_lists
  // would return it.
  static const std::string kTiers =
      "SELECT item_id, min_qty, unit_price FROM catalog_tiers WHERE company_id = ?1" + kListed +
      " ORDER BY item_id, min_qty";
  static const std::string kComponents =
      "SELECT item_id, component_item_id, quantity, description FROM catalog_components WHERE "
      "company_id = ?1" +
      kListed + " ORDER BY item_id, seq";
  static const std::string kCharges =
      "SELECT item_id, charge_id FROM catalog_item_charges WHERE company_id = ?1" + kListed +
      " ORDER BY item_id, charge_id";
  // The useful result leaves through the captured map. The 0 is there because the reader has to
  // return something for each row, and afterwards only success or failure is looked at.
  auto tiers = connection.fetch_all(
      kTiers,
      [&](Row& row) {
        if (CatalogItem* item = item_of(row)) item->tiers.push_back(price_tier_from_row(row));
        return 0;
      },
      company_id, pattern);
  if (!tiers) return fail(tiers.error());
  auto components = connection.fetch_all(
      kComponents,
      [&](Row& row) {
        if (CatalogItem* item = item_of(row)) {
          item->components.push_back(bundle_component_from_row(row));
        }
        return 0;
      },
      company_id, pattern);
  if (!components) return fail(components.error());
  auto charges = connection.fetch_all(
      kCharges,
      [&](Row& row) {
        if (CatalogItem* item = item_of(row)) item->charge_ids.push_back(row.text("charge_id"));
        return 0;
      },
      company_id, pattern);
  if (!charges) return fail(charges.error());
  return {};
}

// The tiers, components and charge links of `item`, replaced as a whole. A
// later tier with the same min_qty wins; a repeated charge id is dropped;
// components keep every entry, numbered from 0.
Result<void> replace_lists(Transaction& tx, const CatalogItem& item) {
  // Clearing first is what removes entries the new item no longer has: going from tiers 1, 10, 50
  // to 1, 20, the inserts alone would leave 10 and 50 behind. The gap between delete and insert is
  // not visible outside, as the caller's transaction spans both.
  if (auto done = tx.execute("DELETE FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2",
                             item.company_id, item.id);
      !done) {
    return fail(done.error());
  }
  for (const PriceTier& tier : item.tiers) {
    // With tiers (10, "9.00") and then (10, "8.50"), the second insert replaces the first and
    // "8.50" is what stays.
    if (auto done = tx.execute(
            "INSERT OR REPLACE INTO catalog_tiers (company_id, item_id, min_qty, unit_price) "
            "VALUES (?1,?2,?3,?4)",
            item.company_id, item.id, tier.min_qty, tier.unit_price);
        !done) {
      return fail(done.error());
    }
  }
  if (auto done =
          tx.execute("DELETE FROM catalog_components WHERE company_id = ?1 AND item_id = ?2",
                     item.company_id, item.id);
      !done) {
    return fail(done.error());
  }
  // The position is stored because reads sort by it, which restores the order of the vector. It
  // also keeps repeats apart: the same component listed twice gets 0 and 1, so both rows stay.
  std::int64_t seq = 0;
  for (const BundleComponent& component : item.components) {
    if (auto done =
            tx.execute("INSERT OR REPLACE INTO catalog_components (company_id, item_id, seq, "
                       "component_item_id, quantity, description) VALUES (?1,?2,?3,?4,?5,?6)",
                       item.company_id, item.id, seq++, component.item_id, component.quantity,
                       component.description);
        !done) {
      return fail(done.error());
    }
  }
  if (auto done =
          tx.execute("DELETE FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2",
                     item.company_id, item.id);
      !done) {
    return fail(done.error());
  }
  // Unlike components, the links have no position. Given CHG-0007 and then CHG-0002, a later read
  // returns CHG-0002 first.
  for (const std::string& charge_id : item.charge_ids) {
    if (auto done = tx.execute(
            "INSERT OR IGNORE INTO catalog_item_charges (company_id, item_id, charge_id) VALUES "
            "(?1,?2,?3)",
            item.company_id, item.id, charge_id);
        !done) {
      return fail(done.error());
    }
  }
  return {};
}

// Runs `read` on one pooled connection inside one read transaction, so the
// items and their lists come from one snapshot: a write running at the same
// time is seen whole or not at all. An early return leaves the transaction
// open; the pool rolls it back when the connection comes back.
template <class Read>
auto read_in_snapshot(Pool& pool, Read&& read) -> std::invoke_result_t<Read&, Connection&> {
  // The connection is held until the function returns. `read` must send its statements through the
  // connection it is given, since one sent to the pool could run outside this transaction. It must
  // also return a Result, because failures here are returned in its type.
  auto connection = pool.acquire();
  if (!connection) return fail(connection.error());
  // A plain BEGIN in SQLite is deferred: the snapshot is fixed by the first SELECT inside `read`,
  // not by this statement.
  if (auto begun = (*connection)->execute("BEGIN"); !begun) return fail(begun.error());
  auto result = read(**connection);
  if (!result) return result;
  // Nothing was written, but the COMMIT ends the transaction before the connection goes back. If
  // it fails, the rows already read are dropped and the error is returned instead.
  if (auto ended = (*connection)->execute("COMMIT"); !ended) return fail(ended.error());
  return result;
}

// Runs the item statement `sql` (the eight item columns bound as ?1..?8)
// and the replacement of its lists in one transaction.
Result<void> write_item(Pool& pool, std::string_view sql, const CatalogItem& item) {
  auto tx = pool.begin();
  if (!tx) return fail(tx.error());
  // The binding order is a contract with both callers: ?1 and ?2 are the key, ?3 to ?8 the values
  // from kind to price_includes_vat. The item statement runs before its lists, so its failure ends
  // the write with no list touched.
  if (auto done = tx->execute(sql, item.company_id, item.id, catalog::to_text(item.kind),
                              item.description, item.unit, item.unit_price,
                              invoicing::to_text(item.vat), item.price_includes_vat);
      !done) {
    return fail(done.error());
  }
  if (auto done = replace_lists(*tx, item); !done) return fail(done.error());
  // Every return above this one leaves the transaction uncommitted, so neither the item row nor
  // part of its lists is kept.
  return tx->commit();
}

}  // namespace

CatalogItem catalog_item_from_row(Row& row) {
  CatalogItem item;
  item.company_id = row.text("company_id");
  item.id = row.text("id");
  // An unknown text does not fail the read, so one odd row cannot break a whole listing. The
  // original text is lost to the caller, though: reading such an item and updating it stores the
  // fallback's text.
  item.kind = catalog::item_kind_from_text(row.text("kind")).value_or(catalog::ItemKind::Service);
  item.description = row.text("description");
  item.unit = row.optional_text("unit");
  item.unit_price = row.text("unit_price");
  item.vat = invoicing::vat_treatment_from_text(row.text("vat"))
                 .value_or(invoicing::VatTreatment::Standard);
  item.price_includes_vat = row.flag("price_includes_vat");
  return item;
}

Result<std::optional<CatalogItem>> SqliteCatalogRepository::get(std::string_view company_id,
                                                                std::string_view id) {
  return read_in_snapshot(pool_, [&](Connection& connection) -> Result<std::optional<CatalogItem>> {
    auto item = connection.fetch_optional(kSelectItem, catalog_item_from_row, company_id, id);
    if (!item) return fail(item.error());
    // Two layers are told apart here: a failed query has returned already, while an empty optional
    // means that no such item exists and is passed on as a success without loading lists.
    if (*item) {
      if (auto loaded = load_lists(connection, **item); !loaded) return fail(loaded.error());
    }
    return item;
  });
}

Result<std::vector<CatalogItem>> SqliteCatalogRepository::list(
    std::string_view company_id, std::optional<std::string_view> search) {
  // An absent search and one of only white space both end as the empty text. Trimming once, up
  // front, gives the item query and the list queries the same pattern: " tape " searches for
  // "tape" in all of them.
  const std::string_view pattern = core::trim_ws(search.value_or(std::string_view()));
  return read_in_snapshot(pool_, [&](Connection& connection) -> Result<std::vector<CatalogItem>> {
    auto items = connection.fetch_all(kSelectItems, catalog_item_from_row, company_id, pattern);
    if (!items) return fail(items.error());
    // This has to run inside the same snapshot as the item query, because it applies the filter
    // anew; otherwise a description changed in between could leave a listed item without its
    // tiers.
    if (auto loaded = load_lists_of_listed(connection, *items, company_id, pattern); !loaded) {
      return fail(loaded.error());
    }
    return items;
  });
}

Result<void> SqliteCatalogRepository::insert(const CatalogItem& item) {
  return write_item(pool_,
                    "INSERT INTO catalog_items (company_id, id, kind, description, unit, "
                    "unit_price, vat, price_includes_vat) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                    item);
}

Result<void> SqliteCatalogRepository::update(const CatalogItem& item) {
  // ?1 and ?2 stand only in the WHERE clause, so an update cannot move an item to another id or
  // company.
  return write_item(pool_,
                    "UPDATE catalog_items SET kind = ?3, description = ?4, unit = ?5, unit_price "
                    "= ?6, vat = ?7, price_includes_vat = ?8 WHERE company_id = ?1 AND id = ?2",
                    item);
}

Result<void> SqliteCatalogRepository::remove(std::string_view company_id, std::string_view id) {
  auto tx = pool_.begin();
  if (!tx) return fail(tx.error());
  // The four statements take the same two parameters, which lets one loop run them, child rows
  // before the item. For an unknown id each deletes nothing and the removal still succeeds.
  for (const std::string_view sql : {
           "DELETE FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2",
           "DELETE FROM catalog_components WHERE company_id = ?1 AND item_id = ?2",
           "DELETE FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2",
           "DELETE FROM catalog_items WHERE company_id = ?1 AND id = ?2",
       }) {
    if (auto done = tx->execute(sql, company_id, id); !done) return fail(done.error());
  }
  return tx->commit();
}

Result<bool> SqliteCatalogRepository::exists(std::string_view company_id, std::string_view id) {
  // The selected 1 has no meaning of its own; whether a row came back is the answer.
  auto found = pool_.fetch_optional(
      "SELECT 1 FROM catalog_items WHERE company_id = ?1 AND id = ?2", [](Row&) { return true; },
      company_id, id);
  if (!found) return fail(found.error());
  return found->has_value();
}

Result<std::string> SqliteCatalogRepository::next_id(std::string_view company_id) {
  // Counter value 42 becomes "ART-00042". Nothing here checks that the id is free; a clash shows
  // only when `insert` fails.
  auto value = next_sequence(pool_, company_id, "catalog");
  if (!value) return fail(value.error());
  return "ART-" + zero_padded(*value, 5);
}

}  // namespace brevano::storage
