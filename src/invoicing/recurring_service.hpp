// Saving a recurring template: the checks, then a new template (blank id)
// under an id drawn from the company's counter, or an existing one replaced
// whole. Stateless; as thread-safe as the repository it is given.
#pragma once

#include <string>

#include "core/result.hpp"
#include "invoicing/recurring.hpp"
#include "invoicing/recurring_repository.hpp"

namespace brevano::invoicing {

// How often a new template draws again when the drawn id is taken (a client
// may save templates under ids of the counter's form).
inline constexpr int kTemplateIdDraws = 1000;

// Checks the template (check_template); nothing is drawn or stored when it
// fails. A template whose id is blank is new: it starts on its start date
// (`next_run` := `start_date`) under a drawn id that no template of the
// company holds yet, never overwriting one (AlreadyExists "Recurring" when
// kTemplateIdDraws draws all find their id taken). Any other id is stored as
// sent, replacing every field of a template with that id. Returns the id.
core::Result<std::string> save_template(RecurringRepository& repository, RecurringTemplate tmpl);

}  // namespace brevano::invoicing
