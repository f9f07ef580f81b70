// The schema's 30 migration scripts, embedded so the program carries its own
// schema. A migration, once recorded in a database, is never run again, so a
// script here is never edited after release: a change is a new migration.
//
// No table declares a foreign key; the triggers of "013_company_fk_triggers"
// keep the mandatory references within one company instead. Each trigger's
// BEGIN stands on a line of its own and its last line is "END;", which the
// statement splitter relies on.
#include "storage/migrations.hpp"

namespace brevano::storage {
namespace {

// Most tables here carry company_id as the first part of their key, so two companies can use the
// same id; users, sessions and groups stand outside any company. The api_keys and relations tables
// are not complete yet: 008, 015, 022 and 024 add columns to them. A counter starts from 0, so
// `current` = 0 means that nothing was drawn. The datetime('now') defaults give UTC text with a
// space between date and time, which does not compare reliably with RFC 3339 text such as
// sessions.expires_at receives.
constexpr std::string_view k001Initial = R"sql(
CREATE TABLE IF NOT EXISTS companies (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS settings (
    company_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, key)
);

CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    email TEXT,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Only the SHA-256 digest of a session token is kept.
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    verified INTEGER NOT NULL DEFAULT 1 CHECK (verified IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_sessions_user ON sessions (user_id);

CREATE TABLE IF NOT EXISTS groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS user_groups (
    user_id TEXT NOT NULL,
    group_id TEXT NOT NULL,
    PRIMARY KEY (user_id, group_id)
);

CREATE TABLE IF NOT EXISTS api_keys (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    prefix TEXT NOT NULL DEFAULT '',
    hash TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE TABLE IF NOT EXISTS relations (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    contact TEXT,
    email TEXT,
    telephone TEXT,
    commerce_nr TEXT,
    tax_ident TEXT,
    lang TEXT NOT NULL DEFAULT 'nl',
    street TEXT NOT NULL DEFAULT '',
    postal_code TEXT NOT NULL DEFAULT '',
    city TEXT NOT NULL DEFAULT '',
    country TEXT NOT NULL DEFAULT 'NL',
    iban TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_relations_name ON relations (company_id, name);

CREATE INDEX IF NOT EXISTS idx_relations_tax_ident ON relations (company_id, tax_ident);

-- Named counters behind numbers and ids; `current` is the last value drawn.
CREATE TABLE IF NOT EXISTS sequences (
    company_id TEXT NOT NULL,
    name TEXT NOT NULL,
    current INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (company_id, name)
);

CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id TEXT,
    user_id TEXT,
    action TEXT NOT NULL,
    entity TEXT,
    entity_id TEXT,
    detail TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_audit_company ON audit_log (company_id, created_at);
)sql";

// Prices are decimal text, here and in the later scripts, because a REAL column would round values
// such as 0.1. The CHECKs refuse a kind other than the two named and a flag other than 0 or 1,
// whereas `vat` takes any text and leaves its meaning to the program.
constexpr std::string_view k002Catalog = R"sql(
CREATE TABLE IF NOT EXISTS catalog_items (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'service' CHECK (kind IN ('product', 'service')),
    description TEXT NOT NULL,
    unit TEXT,
    unit_price TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    price_includes_vat INTEGER NOT NULL DEFAULT 0 CHECK (price_includes_vat IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_catalog_desc ON catalog_items (company_id, description);
)sql";

// `number` may be NULL, so a draft can be stored before it has one. Status has no CHECK, so a new
// status needs no migration. Lines are keyed by their position, so two lines of one invoice cannot
// share a line_nr, and reordering must avoid a clash halfway. Later scripts add columns to both
// tables: 005, 021 and 023 to invoices, 014 to invoice_lines.
constexpr std::string_view k003Invoicing = R"sql(
CREATE TABLE IF NOT EXISTS invoices (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    number TEXT,
    relation_id TEXT NOT NULL,
    issue_date TEXT NOT NULL,
    due_date TEXT,
    currency TEXT NOT NULL DEFAULT 'EUR',
    reference TEXT,
    notes TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    prices_include_vat INTEGER NOT NULL DEFAULT 0 CHECK (prices_include_vat IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_invoices_status ON invoices (company_id, status);

CREATE INDEX IF NOT EXISTS idx_invoices_relation ON invoices (company_id, relation_id);

-- Not unique: numbers are kept apart by the counters, not by the schema.
CREATE INDEX IF NOT EXISTS idx_invoices_number ON invoices (company_id, number);

CREATE TABLE IF NOT EXISTS invoice_lines (
    company_id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    line_nr INTEGER NOT NULL,
    description TEXT NOT NULL,
    quantity TEXT NOT NULL DEFAULT '0',
    unit TEXT,
    unit_price TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    discount_pct TEXT,
    catalog_item_id TEXT,
    PRIMARY KEY (company_id, invoice_id, line_nr)
);
)sql";

// One asset per name and company: storing a second one under the same name has to replace the
// first, or the key refuses it. The default of updated_at works on insert only, so an UPDATE must
// set the time itself.
constexpr std::string_view k004Branding = R"sql(
CREATE TABLE IF NOT EXISTS company_assets (
    company_id TEXT NOT NULL,
    name TEXT NOT NULL,
    mime TEXT NOT NULL,
    data BLOB NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, name)
);
)sql";

// Rows that already exist take the default and become 'invoice', with a NULL source_id. SQLite
// accepts a NOT NULL column in ALTER TABLE only with a non-null default. ADD COLUMN has no IF NOT
// EXISTS, so unlike the CREATE scripts this one fails on a second run with a duplicate column; the
// record of finished migrations is what prevents that.
constexpr std::string_view k005DocKind = R"sql(
ALTER TABLE invoices ADD COLUMN kind TEXT NOT NULL DEFAULT 'invoice';

ALTER TABLE invoices ADD COLUMN source_id TEXT;

CREATE INDEX IF NOT EXISTS idx_invoices_kind ON invoices (company_id, kind);
)sql";

// The key is the invoice itself, so an invoice has at most one booking and a second insert fails
// instead of booking it twice.
constexpr std::string_view k006LedgerBookings = R"sql(
CREATE TABLE IF NOT EXISTS ledger_bookings (
    company_id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    booking_ref TEXT NOT NULL,
    document_number TEXT NOT NULL,
    booked_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, invoice_id)
);
)sql";

// Payments have ids of their own, so one invoice can be paid in parts, say 60 and 40 on an invoice
// of 100; the index gathers them. `paid_on` is given by the writer, while created_at defaults to
// the moment of storing. Amounts are text, and SQL's SUM would turn them into floating point, so
// exact totals have to be added up in decimal code.
constexpr std::string_view k007Payments = R"sql(
CREATE TABLE IF NOT EXISTS payments (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    amount TEXT NOT NULL DEFAULT '0',
    paid_on TEXT NOT NULL,
    method TEXT NOT NULL DEFAULT 'manual',
    reference TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_payments_invoice ON payments (company_id, invoice_id);
)sql";

// Relations already stored become 'zakelijk'. The column is NOT NULL, which relation_from_row
// relies on when it reads the segment as plain text.
constexpr std::string_view k008RelationSegment = R"sql(
ALTER TABLE relations ADD COLUMN segment TEXT NOT NULL DEFAULT 'zakelijk';

CREATE INDEX IF NOT EXISTS idx_relations_segment ON relations (company_id, segment);
)sql";

// The log names a level by its ordinal, not by its id, so giving levels new ordinals changes which
// level older log rows point to. The index on ordinal is not unique, so keeping ordinals distinct
// is up to the writer. Each log row holds its own amount_due and costs, which later changes to the
// invoice or the level leave untouched.
constexpr std::string_view k009Dunning = R"sql(
CREATE TABLE IF NOT EXISTS dunning_levels (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    ordinal INTEGER NOT NULL,
    name TEXT NOT NULL,
    days_after_due INTEGER NOT NULL DEFAULT 0,
    cost_mode TEXT NOT NULL DEFAULT 'none',
    fixed_amount TEXT NOT NULL DEFAULT '0',
    include_interest INTEGER NOT NULL DEFAULT 0,
    interest_rate TEXT NOT NULL DEFAULT '0',
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_dunning_levels_company ON dunning_levels (company_id, ordinal);

CREATE TABLE IF NOT EXISTS dunning_log (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    level_ordinal INTEGER NOT NULL,
    channel TEXT NOT NULL,
    sent_at TEXT NOT NULL DEFAULT (datetime('now')),
    amount_due TEXT NOT NULL DEFAULT '0',
    costs TEXT NOT NULL DEFAULT '0',
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_dunning_log_invoice ON dunning_log (company_id, invoice_id);
)sql";

// The key allows one text per level and segment, so level 2 can have both a '*' row and a
// 'zakelijk' row. To SQL the '*' is an ordinary value: the reading side has to prefer the exact
// segment and fall back on '*' itself. Levels are named by ordinal, as in dunning_log.
constexpr std::string_view k010DunningTexts = R"sql(
-- The segment '*' stands for every segment of a level.
CREATE TABLE IF NOT EXISTS dunning_texts (
    company_id TEXT NOT NULL,
    level_ordinal INTEGER NOT NULL,
    segment TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, level_ordinal, segment)
);
)sql";

// The unique index covers the company and bank_ref but not the statement, so a reference that
// returns in another statement also counts as a duplicate. bank_ref must be NOT NULL for this to
// work, as SQLite lets any number of NULLs into a unique index. The triggers of 013 require the
// statement row to be inserted before its entries. matched_invoice_id has no such check and is
// NULL until an entry is matched.
constexpr std::string_view k011Bankimport = R"sql(
CREATE TABLE IF NOT EXISTS bank_statements (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    account_iban TEXT,
    filename TEXT,
    imported_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE TABLE IF NOT EXISTS bank_entries (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    statement_id TEXT NOT NULL,
    bank_ref TEXT NOT NULL,
    booked_on TEXT NOT NULL,
    amount TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'EUR',
    counterparty_name TEXT,
    counterparty_iban TEXT,
    description TEXT NOT NULL DEFAULT '',
    structured_ref TEXT,
    status TEXT NOT NULL DEFAULT 'unmatched',
    matched_invoice_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

-- Importing a statement again skips the entries it brought before.
CREATE UNIQUE INDEX IF NOT EXISTS idx_bank_entries_dedup ON bank_entries (company_id, bank_ref);

CREATE INDEX IF NOT EXISTS idx_bank_entries_status ON bank_entries (company_id, status);
)sql";

// The index puts the two columns tested for equality first and next_run last, so the active
// templates due by a given day form one range. That needs dates as year-month-day text with
// leading zeros: "2024-09-30" sorts before "2024-10-01", but "2024-9-30" would not. The default of
// lines_json is an empty JSON list, so the column always has a value to parse unless a writer
// stores something else.
constexpr std::string_view k012Recurring = R"sql(
CREATE TABLE IF NOT EXISTS recurring_templates (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    relation_id TEXT NOT NULL,
    title TEXT NOT NULL,
    frequency TEXT NOT NULL DEFAULT 'monthly',
    start_date TEXT NOT NULL,
    end_date TEXT,
    next_run TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    auto_send INTEGER NOT NULL DEFAULT 0,
    payment_term_days INTEGER NOT NULL DEFAULT 30,
    currency TEXT NOT NULL DEFAULT 'EUR',
    prices_include_vat INTEGER NOT NULL DEFAULT 0,
    reference TEXT,
    notes TEXT,
    lines_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_recurring_due ON recurring_templates (company_id, active, next_run);
)sql";

// Inserts only: updates and deletes pass unchecked, so a document may come to
// name a relation that was deleted later.
constexpr std::string_view k013CompanyFkTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS trg_invoices_relation_fk
BEFORE INSERT ON invoices
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM relations WHERE company_id = NEW.company_id AND id = NEW.relation_id
)
BEGIN
    SELECT RAISE(ABORT, 'relation_id bestaat niet binnen deze company');
END;

CREATE TRIGGER IF NOT EXISTS trg_invoice_lines_invoice_fk
BEFORE INSERT ON invoice_lines
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

CREATE TRIGGER IF NOT EXISTS trg_payments_invoice_fk
BEFORE INSERT ON payments
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_bookings_invoice_fk
BEFORE INSERT ON ledger_bookings
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

CREATE TRIGGER IF NOT EXISTS trg_dunning_log_invoice_fk
BEFORE INSERT ON dunning_log
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

CREATE TRIGGER IF NOT EXISTS trg_bank_entries_statement_fk
BEFORE INSERT ON bank_entries
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM bank_statements WHERE company_id = NEW.company_id AND id = NEW.statement_id
)
BEGIN
    SELECT RAISE(ABORT, 'statement_id bestaat niet binnen deze company');
END;

CREATE TRIGGER IF NOT EXISTS trg_recurring_relation_fk
BEFORE INSERT ON recurring_templates
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM relations WHERE company_id = NEW.company_id AND id = NEW.relation_id
)
BEGIN
    SELECT RAISE(ABORT, 'relation_id bestaat niet binnen deze company');
END;
)sql";

// Lines stored before this migration become 'item', so readers need no case for a missing type.
constexpr std::string_view k014LineType = R"sql(
ALTER TABLE invoice_lines ADD COLUMN line_type TEXT NOT NULL DEFAULT 'item';
)sql";

// The primary key starts with company_id and cannot serve a search by id alone, hence the extra
// index. It is not unique, so the schema itself does not stop two companies from having the same
// key id. Existing keys start as not revoked and with no last use; the flag lets a revoked key
// keep its row.
constexpr std::string_view k015ApiKeys = R"sql(
ALTER TABLE api_keys ADD COLUMN last_used_at TEXT;

ALTER TABLE api_keys ADD COLUMN revoked INTEGER NOT NULL DEFAULT 0;

-- A key is found by its id alone, whatever its company.
CREATE INDEX IF NOT EXISTS idx_api_keys_id ON api_keys (id);
)sql";

// Within a company and entity type an external reference leads to one entity, while one entity may
// have several references. The triggers do not check entity_id, and created_at has no default, so
// the writer must supply it.
constexpr std::string_view k016ExternalRefs = R"sql(
CREATE TABLE IF NOT EXISTS external_refs (
    company_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    external_ref TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (company_id, entity_type, external_ref)
);
)sql";

// `id` is not part of the key, so the schema does not keep it unique. Receipt "A1" from registers
// "1" and "2" makes two rows, but "A1" again from register "1" conflicts even on another business
// day, so a register must not restart its references daily. invoice_id comes last in the index, so
// the rows of one register and day that have no invoice yet can be found directly.
constexpr std::string_view k017Pos = R"sql(
-- A receipt a register sends again is dropped by the key.
CREATE TABLE IF NOT EXISTS pos_transactions (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    register TEXT NOT NULL,
    business_day TEXT NOT NULL,
    external_ref TEXT NOT NULL,
    description TEXT NOT NULL,
    quantity TEXT NOT NULL DEFAULT '1',
    unit_price TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    invoice_id TEXT,
    created_at TEXT NOT NULL,
    PRIMARY KEY (company_id, register, external_ref)
);

CREATE INDEX IF NOT EXISTS idx_pos_open
    ON pos_transactions (company_id, register, business_day, invoice_id);
)sql";

// The last_* columns describe only the latest sync and are NULL before the first; the history goes
// into integration_runs. Credentials have a column apart from config_json, so the configuration
// can be read without them.
constexpr std::string_view k018Integrations = R"sql(
CREATE TABLE IF NOT EXISTS integrations (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    provider TEXT NOT NULL,
    name TEXT NOT NULL,
    config_json TEXT NOT NULL DEFAULT '{}',
    credentials_enc TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    sync_interval_minutes INTEGER NOT NULL DEFAULT 0,
    last_cursor TEXT,
    last_sync_at TEXT,
    last_status TEXT,
    last_note TEXT,
    created_at TEXT NOT NULL,
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_integrations_company ON integrations (company_id);
)sql";

// finished_at and status are NOT NULL, so a row is meant to be written once a run has ended, not
// when it starts. With started_at last in the index, the runs of one integration can be read in
// time order, provided the times are written in one sortable format.
constexpr std::string_view k019IntegrationRuns = R"sql(
CREATE TABLE IF NOT EXISTS integration_runs (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    integration_id TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT NOT NULL,
    status TEXT NOT NULL,
    processed INTEGER NOT NULL DEFAULT 0,
    skipped INTEGER NOT NULL DEFAULT 0,
    note TEXT,
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_runs_integration
    ON integration_runs (company_id, integration_id, started_at);
)sql";

// The token alone is the key, so a link can be resolved before its company is known. Because of
// the unique index, a plain insert for a document that already has a link fails; the old row has
// to be replaced or deleted first.
constexpr std::string_view k020DocumentShares = R"sql(
CREATE TABLE IF NOT EXISTS document_shares (
    token TEXT PRIMARY KEY,
    company_id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    created_at TEXT NOT NULL
);

-- One link per document: a new token for a document replaces the old one.
CREATE UNIQUE INDEX IF NOT EXISTS idx_shares_doc ON document_shares (company_id, invoice_id);
)sql";

// A discount on the document as a whole, beside the discount_pct of each line. Existing invoices
// get NULL, which stays distinct from a stored '0'.
constexpr std::string_view k021InvoiceDiscount = R"sql(
ALTER TABLE invoices ADD COLUMN discount_pct TEXT;
)sql";

// Both columns may be NULL independently, so the schema does not insist that a reference comes
// with a date.
constexpr std::string_view k022SepaMandate = R"sql(
ALTER TABLE relations ADD COLUMN sepa_mandate_ref TEXT;

ALTER TABLE relations ADD COLUMN sepa_mandate_date TEXT;
)sql";

// NULL on all existing invoices, and no CHECK limits the text.
constexpr std::string_view k023InvoiceOss = R"sql(
ALTER TABLE invoices ADD COLUMN oss_country TEXT;
)sql";

// kRelationColumns names this column as well as those of 008 and 022, so the relation queries fail
// on a database where any of the three has not run.
constexpr std::string_view k024RelationDiscount = R"sql(
ALTER TABLE relations ADD COLUMN default_discount_pct TEXT;
)sql";

// The quantity is part of the key, so an item has one price per threshold. As an INTEGER it sorts
// by value, 9 before 10, where text would put "10" first.
constexpr std::string_view k025CatalogTiers = R"sql(
CREATE TABLE IF NOT EXISTS catalog_tiers (
    company_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    min_qty INTEGER NOT NULL,
    unit_price TEXT NOT NULL DEFAULT '0',
    PRIMARY KEY (company_id, item_id, min_qty)
);
)sql";

// The key uses `seq` and not the component, so the same component may appear twice in an item and
// the order of the parts is kept.
constexpr std::string_view k026CatalogComponents = R"sql(
CREATE TABLE IF NOT EXISTS catalog_components (
    company_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    component_item_id TEXT NOT NULL,
    quantity TEXT NOT NULL DEFAULT '1',
    description TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, item_id, seq)
);
)sql";

// `kind` decides how `amount` is to be read: '5' is a sum of money for 'fixed' and five percent
// for 'percentage'. Whoever changes one must therefore look at the other.
constexpr std::string_view k027Charges = R"sql(
CREATE TABLE IF NOT EXISTS charges (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'fixed' CHECK (kind IN ('fixed', 'percentage')),
    amount TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    country TEXT,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);
)sql";

// All three columns form the key, so an item carries a charge at most once. Deleting an item or a
// charge leaves its rows here, since neither a foreign key nor a trigger clears them.
constexpr std::string_view k028CatalogItemCharges = R"sql(
CREATE TABLE IF NOT EXISTS catalog_item_charges (
    company_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    charge_id TEXT NOT NULL,
    PRIMARY KEY (company_id, item_id, charge_id)
);
)sql";

// The default 0 satisfies the CHECK, so charges already stored remain valid.
constexpr std::string_view k029ChargeAggregate = R"sql(
ALTER TABLE charges ADD COLUMN aggregate INTEGER NOT NULL DEFAULT 0 CHECK (aggregate IN (0, 1));
)sql";

// A comparison with NULL is never true in SQL, so a query for live links has to test for IS NULL
// besides comparing the time.
constexpr std::string_view k030ShareExpiry = R"sql(
-- NULL: the link never expires (and links made before this migration keep it).
ALTER TABLE document_shares ADD COLUMN expires_at TEXT;
)sql";

// The order matters: a script may alter or attach triggers to tables only after an earlier one has
// created them. 013 needs the tables of 003, 006, 007, 009, 011 and 012, for example, and 030
// needs that of 020. New entries therefore go at the end, each name beside its own script.
constexpr Migration kMigrations[] = {
    {"001_initial", k001Initial},
    {"002_catalog", k002Catalog},
    {"003_invoicing", k003Invoicing},
    {"004_branding", k004Branding},
    {"005_doc_kind", k005DocKind},
    {"006_ledger_bookings", k006LedgerBookings},
    {"007_payments", k007Payments},
    {"008_relation_segment", k008RelationSegment},
    {"009_dunning", k009Dunning},
    {"010_dunning_texts", k010DunningTexts},
    {"011_bankimport", k011Bankimport},
    {"012_recurring", k012Recurring},
    {"013_company_fk_triggers", k013CompanyFkTriggers},
    {"014_line_type", k014LineType},
    {"015_api_keys", k015ApiKeys},
    {"016_external_refs", k016ExternalRefs},
    {"017_pos", k017Pos},
    {"018_integrations", k018Integrations},
    {"019_integration_runs", k019IntegrationRuns},
    {"020_document_shares", k020DocumentShares},
    {"021_invoice_discount", k021InvoiceDiscount},
    {"022_sepa_mandate", k022SepaMandate},
    {"023_invoice_oss", k023InvoiceOss},
    {"024_relation_discount", k024RelationDiscount},
    {"025_catalog_tiers", k025CatalogTiers},
    {"026_catalog_components", k026CatalogComponents},
    {"027_charges", k027Charges},
    {"028_catalog_item_charges", k028CatalogItemCharges},
    {"029_charge_aggregate", k029ChargeAggregate},
    {"030_share_expiry", k030ShareExpiry},
};

}  // namespace

// The span takes its length from the array, so a new entry is included without a count to adjust.
// It points at static data and stays valid for the whole run of the program.
std::span<const Migration> all_migrations() {
  return kMigrations;
}

}  // namespace brevano::storage
