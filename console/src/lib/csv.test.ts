import { describe, expect, it } from 'vitest'
import { csvFileName, csvText } from './csv'
import { Duration } from './duration'
import type { Column } from './columns'

const columns: Column[] = [
  { key: 'name', title: 'Имя', kind: 'text' },
  { key: 'count', title: 'Кол-во', kind: 'count' },
  { key: 'sum', title: 'Сумма', kind: 'duration' },
  { key: 'add', title: '', kind: 'action' },
]

describe('csvText', () => {
  it('writes a BOM, ";" between fields, CRLF lines, and durations as seconds a spreadsheet can add', () => {
    const text = csvText(columns, [
      { name: 'Касса 1', count: 3, sum: new Duration(90_000) },
      { name: 'Касса 2', count: 0, sum: new Duration(0) },
      { name: 'Касса 3', count: 1, sum: new Duration(10_620_001) },
    ])
    expect(text).toBe('\uFEFFИмя;Кол-во;Сумма, с\r\nКасса 1;3;90\r\nКасса 2;0;0\r\nКасса 3;1;10620,001\r\n')
  })

  it.each([
    ['a share in percent', { key: 'v', title: 'Доля', kind: 'share' }, 0.12345, 'Доля, %', '12,345'],
    ['an age in seconds', { key: 'v', title: 'Молчит', kind: 'age' }, new Duration(125_500), 'Молчит, с', '125,5'],
    ['a duration of an auto column in seconds', { key: 'v', title: 'Значение', kind: 'auto' }, new Duration(1_500), 'Значение', '1,5'],
    ['a plain value of an auto column as it is', { key: 'v', title: 'Значение', kind: 'auto' }, 42, 'Значение', '42'],
    ['a missing value as an empty cell', { key: 'v', title: 'Сумма', kind: 'duration' }, undefined, 'Сумма, с', ''],
  ] as [string, Column, unknown, string, string][])('%s', (_, column, value, header, cell) => {
    expect(csvText([column], [{ v: value }])).toBe(`\uFEFF${header}\r\n${cell}\r\n`)
  })

  it.each([
    ['a;b', '"a;b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=1+2', "'=1+2"],
    ['-сторно', "'-сторно"],
    ['@home', "'@home"],
  ])('a text cell %j is written as %j', (cell, written) => {
    expect(csvText(columns.slice(0, 1), [{ name: cell }]).split('\r\n')[1]).toBe(written)
  })
})

describe('csvFileName', () => {
  // Local time is Europe/Berlin (test-setup.ts).
  it.each([
    ['whole local days', { from: '2024-05-02T22:00:00.000Z', to: '2024-05-10T21:59:59.999Z' }, 'Сообщения 2024-05-03 — 2024-05-10.csv'],
    ['instants', { from: '2024-05-02T12:05:30.000Z', to: '2024-05-09T12:05:30.000Z' }, 'Сообщения 2024-05-02 14-05 — 2024-05-09 14-05.csv'],
    ['no period', undefined, 'Сообщения.csv'],
  ])('%s', (_, period, name) => {
    expect(csvFileName('Сообщения', period)).toBe(name)
  })

  it('replaces characters a file system does not take', () => {
    expect(csvFileName('a/b: "c"?')).toBe('a_b_ _c_.csv')
  })
})
