// Message translation through the platform's message catalogs.
//
// translate() looks a text up in the current text domain; when there is no
// translation it returns the very pointer it was given, which the quoting
// module relies on to tell a translated quotation mark from an untranslated one.
#pragma once

enum translate_category { category_messages, category_time };

// Sets every locale category from the environment, binds the text domain
// "tarnwick" to catalog_directory and makes it the current domain.
void setup_translation(const char *catalog_directory);

// The translation of message in the given category, or message itself.
// Leaves errno as it found it.
const char *translate(const char *message, translate_category category = category_messages);
