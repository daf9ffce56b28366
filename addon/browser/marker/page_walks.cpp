#include "addon/browser/marker/page_walks.h"

namespace mrg {
namespace {

// Shared by every walk. add(at, where, guard, how, text) records a result: its shield goes at
// where of at, unless guard holds a marker by then.
constexpr const char* kFindPrologue = R"JS(function(rows) {
  const token = rows[0][0];
  const cls = e => e.getAttribute('class') || '';
  const tag = e => e.tagName.toUpperCase();
  const text = e => e.innerText ?? e.textContent ?? '';
  const href = e => typeof e.href === 'string' ? e.href : (e.getAttribute('href') || '');
  const holds = e => !!e && e.outerHTML.includes('MRGMARKER');
  const first = (root, name) => root.getElementsByTagName(name)[0] || null;
  const places = [], out = [];
  const add = (at, where, guard, how, raw) => { places.push([at, guard]); out.push([how, where, raw]); };
  const each = body => { try { body(); } catch (e) { places.push([null, null]); out.push(['error', String(e)]); } };
)JS";

constexpr const char* kFindEpilogue = R"JS(
  if (places.length) (globalThis.__mrgPlaces ??= new Map()).set(token, places);
  return out;
})JS";

constexpr const char* kTarvexWalk = R"JS(
  const results = Array.from(document.getElementsByTagName('*')).filter(e => e.hasAttribute('targeturl'));
  for (const result of results) each(() => {
    const guard = result.parentElement;
    if (holds(guard)) return;
    const raw = result.getAttribute('targeturl');
    const more = Array.from(result.children).find(c => cls(c) === 'sl');
    if (more) add(more, 'beforeEnd', guard, 'link', raw);
    else add(result, 'afterEnd', guard, 'link', raw);
  });
)JS";

// Sponsored results carry the ids pa1, pa2, ... and an1, an2, ...; organic ones are links of
// class "l", their shield before the last table beside their parent when there is one.
constexpr const char* kGoogleWalk = R"JS(
  for (const prefix of ['pa', 'an']) {
    for (let n = 1;; ++n) {
      const ad = document.getElementById(prefix + n);
      if (!ad) break;
      each(() => {
        const guard = ad.parentElement;
        if (holds(guard)) return;
        const link = tag(ad) === 'A' ? ad : first(ad, 'A');
        if (link) add(link, 'afterEnd', guard, 'ad', href(link));
      });
    }
  }
  for (const link of Array.from(document.getElementsByClassName('l'))) each(() => {
    const guard = link.parentElement;
    if (holds(guard)) return;
    let table = null;
    const outer = guard ? guard.parentElement : null;
    if (outer) for (const child of outer.children) if (tag(child) === 'TABLE') table = child;
    if (table) add(table, 'beforeBegin', guard, 'organic', href(link));
    else add(link, 'afterEnd', guard, 'organic', href(link));
  });
)JS";

constexpr const char* kYahooWalk = R"JS(
  const containers = [];
  for (const div of document.documentElement.getElementsByTagName('DIV')) {
    if (cls(div) === 'res' || cls(div) === 'spns') containers.push([div, false]);
  }
  for (const id of ['east', 'yschcont', 'yschsec']) {
    const box = document.getElementById(id);
    if (box) containers.push([box, id === 'yschcont']);
  }
  for (const [box, isMain] of containers) {
    for (const em of Array.from(box.getElementsByTagName('EM'))) each(() => {
      const block = em.parentElement;
      if (!block || holds(block)) return;
      let shown = text(em);
      if (!shown.includes('.')) {
        const span = Array.from(block.getElementsByTagName('SPAN')).find(s => cls(s) === 'yschurl' || cls(s) === 'url');
        shown = span ? text(span) : '';
      }
      const link = first(block, 'A');
      if (!link) return;
      if (isMain && cls(link) === 'yschttl') {
        if (link.parentElement) add(link.parentElement, 'beforeEnd', block, 'shown', shown);
      } else {
        add(link, isMain ? 'afterEnd' : 'beforeEnd', block, 'shown', shown);
      }
    });
  }
)JS";

constexpr const char* kMsnWalk = R"JS(
  for (const id of ['at', 'ads_topC']) {
    const box = document.getElementById(id);
    if (!box) continue;
    for (const span of Array.from(box.getElementsByTagName('SPAN')).filter(s => cls(s) === 'du')) each(() => {
      const guard = span.parentElement;
      if (!holds(guard)) add(span, 'afterEnd', guard, 'shown', text(span));
    });
  }
  for (const id of ['ar', 'ads_rightC']) {
    const box = document.getElementById(id);
    if (!box) continue;
    for (const p of Array.from(box.getElementsByTagName('P'))) each(() => {
      const shown = text(p);
      const guard = p.parentElement;
      if (!shown.includes('.') || holds(guard)) return;
      const heading = guard ? first(guard, 'H3') : null;
      if (heading) add(heading, 'beforeEnd', guard, 'shown', shown);
    });
  }
  const results = document.getElementById('results');
  if (results) for (const heading of Array.from(results.getElementsByTagName('H3'))) each(() => {
    for (const link of heading.getElementsByTagName('A')) {
      if (cls(link) === 'cached') continue;
      const guard = link.parentElement;
      if (!holds(guard)) add(link, 'afterEnd', guard, 'link', href(link));
      return;
    }
  });
)JS";

// A redirect result shows its address in a "durl" element; an ordinary one in a "deleted"
// sibling, or else in a P or SPAN of its own without a class. The shield goes into its title.
constexpr const char* kAolWalk = R"JS(
  const grid = document.getElementById('grid');
  if (grid) for (const result of Array.from(grid.getElementsByTagName('*'))) {
    const c = cls(result);
    const redirect = c === 'redirlink0' || c === 'redirlink1' || c === 'redirlink2';
    if (!redirect && c !== 'find' && c !== 'find indent') continue;
    each(() => {
      const guard = result.parentElement;
      if (holds(guard)) return;
      let shown = '', title = null;
      const look = (within, addressClass) => {
        for (const name of ['P', 'SPAN']) {
          for (const e of within.getElementsByTagName(name)) {
            if (cls(e) === 'title' && !title) title = e;
            if (cls(e) === addressClass && shown === '') shown = text(e);
          }
        }
      };
      if (redirect) {
        look(result, 'durl');
      } else if (guard) {
        for (const child of guard.children) {
          if ((tag(child) === 'P' || tag(child) === 'SPAN') && cls(child) === 'deleted' && shown === '') shown = text(child);
        }
        look(result, '');
      }
      add(title || result, title ? 'beforeEnd' : 'afterEnd', guard, 'shown', shown);
    });
  }
)JS";

constexpr const char* kAskWalk = R"JS(
  const body = document.getElementById('bodi');
  if (body) for (const div of Array.from(body.getElementsByTagName('DIV'))) {
    const c = cls(div);
    if (c === 'gsl') {
      for (const result of Array.from(div.getElementsByTagName('*')).filter(e => cls(e) === 'nu')) each(() => {
        if (holds(result)) return;
        let lastL4 = null, address = null;
        for (const span of result.getElementsByTagName('SPAN')) {
          if (cls(span) === 'L4') { lastL4 = span; address = null; }
          else if (cls(span) === 'T10' && lastL4 && !address) address = span;
        }
        if (lastL4) add(lastL4, 'afterEnd', result, 'shown', address ? text(address) : '');
      });
    } else if (c === 'pad pl10 pr10 ' || c === 'pad pl10 pr10 m_i') {
      each(() => {
        if (holds(div)) return;
        const link = Array.from(div.getElementsByTagName('A')).find(a => cls(a) === 'L4');
        if (link) add(div, 'beforeEnd', div, 'link', href(link));
      });
    }
  }
)JS";

const char* WalkOf(SearchEngine engine) {
    switch (engine) {
        case SearchEngine::Tarvex:
        case SearchEngine::Inbox: return kTarvexWalk;
        case SearchEngine::Google: return kGoogleWalk;
        case SearchEngine::Yahoo: return kYahooWalk;
        case SearchEngine::Msn:
        case SearchEngine::Live: return kMsnWalk;
        case SearchEngine::Aol: return kAolWalk;
        case SearchEngine::AskCom: return kAskWalk;
    }
    return "";
}

}  // namespace

std::string FindResultsFunction(SearchEngine engine) {
    return std::string(kFindPrologue) + WalkOf(engine) + kFindEpilogue;
}

const std::string& InsertMarkersFunction() {
    static const std::string function = R"JS(function(rows) {
  const token = rows[0][0];
  const store = globalThis.__mrgPlaces;
  const places = store ? store.get(token) : undefined;
  if (store) store.delete(token);
  if (!places) return [];
  const holds = e => !!e && e.outerHTML.includes('MRGMARKER');
  const done = [];
  for (const [index, where, html] of rows.slice(1)) {
    const [at, guard] = places[Number(index)];
    if (holds(guard)) continue;
    try { at.insertAdjacentHTML(where, html); done.push([index]); } catch (e) { done.push([index, String(e)]); }
  }
  return done;
})JS";
    return function;
}

}  // namespace mrg
