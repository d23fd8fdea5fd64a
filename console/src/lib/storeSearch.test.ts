import { describe, expect, it } from 'vitest'
import { byName, matchesWords, searchWords } from './storeSearch'

describe('matchesWords', () => {
  it.each([
    ['ТЦ Европейский, Тверская', 'тц европейский', true],
    ['ТЦ Европейский, Тверская', 'тверская европ', true],
    ['ТЦ Европейский, Тверская', 'ЕВРОПЕЙСКИЙ', true],
    ['ТЦ Европейский, Тверская', 'тверская 13', false],
    ['Ёлка на Садовой', 'ёлка', true],
    ['24 часа', '24', true],
    ['24 часа', '  часа   24 ', true],
    ['Склад_1', '_', true], // no wildcards here: the underscore is a character like any other
    ['Склад 1', '_', false],
    ['Любой', '', true],
    ['Любой', '   ', true],
  ])('%j for %j: %s', (name, query, expected) => {
    expect(matchesWords(name, query)).toBe(expected)
  })

  it('splits on any white space', () => {
    expect(searchWords('a\tб\nC')).toEqual(['a', 'б', 'c'])
  })
})

describe('byName', () => {
  it('orders by name, numbers by value, ties by id', () => {
    const stores = [
      { id: 1, name: 'Тверская 13' },
      { id: 2, name: 'Тверская 2' },
      { id: 3, name: 'Арбат' },
      { id: 4, name: '24 часа' },
      { id: 5, name: 'арбат' },
    ]
    expect(byName(stores).map((s) => s.id)).toEqual([4, 3, 5, 2, 1])
    expect(stores[0].id).toBe(1) // the list given is left as it was
  })
})
