// The endpoints that derive new drafts from existing documents: conversion,
// duplicate, deposit and collective invoice. The builders live in
// invoicing/derive.hpp; the handlers load the sources and store the draft with
// create_document in one transaction, so a refused request leaves no trace.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

// POST /api/v1/invoices/:id/convert, /duplicate, /deposit and
// POST /api/v1/invoices/collect.
http::Router invoice_derive_router(StateHandle state);

}  // namespace brevano::api
