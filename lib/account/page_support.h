// What the account pages share: the root view's context, whether a page is
// still shown after a wait, and their texts.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "lib/core/localizer.h"
#include "lib/ui/root_navigator.h"

namespace morvaleq::accountPages {

inline ScreenContext* rootContext() { return rootNavigatorKey().currentContext(); }

// The page's state lives and the root view is up.
template <typename Page>
bool isShown(const QPointer<Page>& page) {
  const ScreenContext* context = rootContext();
  return page && context && context->mounted;
}

// The text of the first key that has one; `fallback` (else the last key) without.
inline QString translatedFirst(const QStringList& keys, std::optional<QString> fallback = std::nullopt,
                               const TemplateArgs& args = {}) {
  const std::shared_ptr<Localizer> localizer = localizerOf();
  if (!localizer) return fallback.value_or(keys.isEmpty() ? QString() : keys.last());
  Localizer::Options options;
  options.args = args;
  options.fallback = std::move(fallback);
  return localizer->translateFirst(keys, options);
}

inline QString translated(const QString& key, std::optional<QString> fallback = std::nullopt,
                          const TemplateArgs& args = {}) {
  return translatedFirst({key}, std::move(fallback), args);
}

// Closes the pages above the topmost page named `prev`, then that one (without
// one of that name, `page` alone goes); the bottom page always stays.
void returnBelow(const QString& prev, const QObject* page);

}  // namespace morvaleq::accountPages
