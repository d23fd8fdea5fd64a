import { describe, expect, it } from 'vitest'
import { cashFieldOf, isStoreNameError } from './fieldErrors'

describe('cashFieldOf', () => {
  it.each([
    ['error.cash.rule.name', 'name'],
    ['error.cash.rule.name.length', 'name'],
    ['error.cash.exists.name', 'name'],
    ['error.cash.rule.address', 'address'],
    ['error.cash.rule.address.length', 'address'],
    ['error.cash.exists.address', 'address'],
    ['error.store.rule.name', 'store'],
    ['error.store.rule.name.length', 'store'],
    ['error.cash.rule.id', null],
    ['error.cash.notFound', null],
    ['error.cash.rule.names', null],
    ['error.internal', null],
  ])('%s lands under %s', (code, field) => {
    expect(cashFieldOf(code)).toBe(field)
  })
})

describe('isStoreNameError', () => {
  it.each([
    ['error.store.exists.name', true],
    ['error.store.rule.name', true],
    ['error.store.rule.name.length', true],
    ['error.store.badZone', false],
    ['error.store.notFound', false],
  ])('%s: %s', (code, expected) => {
    expect(isStoreNameError(code)).toBe(expected)
  })
})
