import { afterEach, describe, expect, it, vi } from 'vitest'
import { ApiError, onAuthRequired, post } from './http'
import { Duration } from '@/lib/duration'

function answer(status: number, body: string, statusText = '') {
  return vi.fn(async () => new Response(body, { status, statusText }))
}

afterEach(() => vi.unstubAllGlobals())

describe('post', () => {
  it('posts JSON to /api and converts the answer', async () => {
    const fetch = answer(200, '{"session":{"duration_sum":2000000}}')
    vi.stubGlobal('fetch', fetch)
    const out = await post<{ session: { duration_sum: Duration } }>('/stats', { from: 'a', to: 'b' })
    expect(out.session.duration_sum).toEqual(new Duration(2))
    expect(fetch).toHaveBeenCalledWith('/api/stats', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"from":"a","to":"b"}',
    })
  })

  it('sends no body where none is given', async () => {
    const fetch = answer(200, '{}')
    vi.stubGlobal('fetch', fetch)
    await post('/cash/5/remove')
    expect(fetch).toHaveBeenCalledWith('/api/cash/5/remove', { method: 'POST', headers: {}, body: undefined })
  })

  it.each([
    ['the server error body', 404, '{"code":"error.cash.notFound","message":"Касса не найдена"}', 'Not Found', 'error.cash.notFound', 'Касса не найдена'],
    ['a body that is not an error object', 502, '<html>bad gateway</html>', 'Bad Gateway', 'unknown', '502 Bad Gateway'],
    ['an error object without message', 500, '{"code":"x"}', 'Internal Server Error', 'unknown', '500 Internal Server Error'],
    ['an unreadable success body', 200, 'not json', 'OK', 'unknown', undefined],
  ])('a failed call gives code and message from %s', async (_, status, body, statusText, code, message) => {
    vi.stubGlobal('fetch', answer(status, body, statusText))
    const error = (await post('/stats').catch((e: unknown) => e)) as ApiError
    expect(error).toBeInstanceOf(ApiError)
    expect(error.code).toBe(code)
    expect(error.network).toBe(false)
    if (message !== undefined) expect(error.message).toBe(message)
    else expect(error.message).not.toBe('')
  })

  it('a transport failure gives code unknown and the transport message', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))))
    await expect(post('/stats')).rejects.toMatchObject({ code: 'unknown', message: 'Failed to fetch', network: true })
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError(''))))
    await expect(post('/stats')).rejects.toMatchObject({ code: 'unknown', message: 'unknown error' })
  })

  it('tells the listeners when a call wants a signed-in user, and only then', async () => {
    const listener = vi.fn()
    onAuthRequired(listener)
    vi.stubGlobal('fetch', answer(403, '{"code":"error.auth.forbidden","message":"Недостаточно прав"}'))
    await expect(post('/store/add')).rejects.toMatchObject({ code: 'error.auth.forbidden' })
    expect(listener).not.toHaveBeenCalled()
    vi.stubGlobal('fetch', answer(401, '{"code":"error.auth.required","message":"Требуется вход"}'))
    await expect(post('/stats')).rejects.toMatchObject({ code: 'error.auth.required' })
    expect(listener).toHaveBeenCalledTimes(1)
  })
})
