import { describe, expect, it } from 'vitest'
import { addressPattern, checkAddress, checkName, namePattern } from './validators'

describe('checkName', () => {
  it.each([
    ['Касса 1', true],
    ['A', true],
    ['Касса #1', 'rule.forbiddenChars'],
    ['50%', 'rule.forbiddenChars'], // the forbidden character is reported before the digit
    ['Что?', 'rule.forbiddenChars'],
    ['a\nb', 'rule.forbiddenChars'],
    ['', 'rule.required'],
    ['1 касса', true],
    ['12', true],
    [' Касса', 'rule.cash.badStart'],
    ['\tКасса', 'rule.cash.badStart'],
    ['Касса ', 'rule.cash.badEnd'],
    ['Касса\r', 'rule.cash.badEnd'],
    ['Касса\t2', true],
    ['Ёлка 🎄', true],
  ])('%j gives %s', (name, expected) => {
    expect(checkName(name, 'cash')).toBe(expected)
  })

  it('uses the store wording for store names', () => {
    expect(checkName('24 часа', 'store')).toBe(true)
    expect(checkName('7я', 'store')).toBe(true)
    expect(checkName(' 7я', 'store')).toBe('rule.store.badStart')
    expect(checkName('24', 'store')).toBe('rule.store.digitsAlone')
    expect(checkName('Магазин ', 'store')).toBe('rule.store.badEnd')
  })

  it('accepts exactly what the name pattern accepts', () => {
    const samples = ['x', 'x ', ' x', '0x', 'x0', 'a#b', '#', 'a b c', 'a\rb', 'a\fb', '\u00a0a', 'a\u00a0', 'a\vb', '?']
    for (const s of samples) expect(checkName(s, 'cash') === true, s).toBe(namePattern.test(s))
  })
})

describe('checkAddress', () => {
  it.each([
    ['10.0.0.1', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['192.168.01.1', true], // two digits with a leading zero, as the server allows
    ['10.0.0.256', false],
    ['001.2.3.4', false],
    ['1.2.3', false],
    ['1.2.3.4.', false],
    ['1.2.3.4.5', false],
    ['1234', false],
    ['1.2.3.4 ', false],
    [' 1.2.3.4', false],
    ['a.b.c.d', false],
    ['300.1.1.1', false],
    ['1..2.3', false],
  ])('%j valid: %s', (address, valid) => {
    expect(checkAddress(address)).toBe(valid ? true : 'rule.badFormat')
    expect(addressPattern.test(address)).toBe(valid)
  })

  it('asks for a value when empty', () => {
    expect(checkAddress('')).toBe('rule.required')
  })
})
