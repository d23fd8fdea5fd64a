/**
 * The console's own store searches: every word typed occurs in the name, in any order and in
 * either letter case, so «тц европейский» finds «ТЦ Европейский, Тверская». The server's `q`
 * stays one LIKE pattern (its `%` and `_` are wildcards), so the store pickers and the store list
 * filter the whole list here instead.
 */

const fold = (text: string) => text.toLocaleLowerCase('ru')

/** The words of a search text; none for an empty or blank one. */
export function searchWords(query: string): string[] {
  return fold(query).split(/\s+/u).filter(Boolean)
}

/** Whether every word of the query occurs in the text; a query without words matches all. */
export function matchesWords(text: string, query: string): boolean {
  const folded = fold(text)
  return searchWords(query).every((word) => folded.includes(word))
}

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' })

/** The stores ordered by name as a reader expects (Cyrillic, then digits as numbers), ties by id. */
export function byName<S extends { id: number; name: string }>(stores: readonly S[]): S[] {
  return [...stores].sort((a, b) => collator.compare(a.name, b.name) || a.id - b.id)
}

/** The autocomplete filter of Vuetify over an item's title: the words in any order. */
export const wordsFilter = (title: string, query: string) => matchesWords(String(title ?? ''), query ?? '')
