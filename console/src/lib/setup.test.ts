import { describe, expect, it } from 'vitest'
import { intervalWords, terminalAddress } from './setup'

describe('terminalAddress', () => {
  it.each([
    ['0.0.0.0:4444', 'stats.shop.local', 'stats.shop.local:4444'],
    ['[::]:4444', 'stats.shop.local', 'stats.shop.local:4444'],
    [':4444', '10.0.0.5', '10.0.0.5:4444'],
    ['10.1.2.3:5000', 'stats.shop.local', '10.1.2.3:5000'],
  ])('%s opened at %s gives %s', (listen, host, address) => {
    expect(terminalAddress({ grpc_address: listen, request_interval: 3600 }, host)).toBe(address)
  })
})

describe('intervalWords', () => {
  it.each([
    [3600, '1 ч'],
    [7200, '2 ч'],
    [900, '15 мин'],
    [45, '45 с'],
  ])('%d s reads %s', (seconds, words) => {
    expect(intervalWords(seconds)).toBe(words)
  })
})
