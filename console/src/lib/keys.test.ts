import { describe, expect, it } from 'vitest'
import { playlistRows } from './keys'

describe('playlistRows', () => {
  it('keeps the showings without a playlist as a last row of their own, without a page', () => {
    const rows = playlistRows({ '': 1, 'Утро': 2, 'Вечер / акции': 3 }, 'Без плейлиста')
    expect(rows).toEqual([
      { key: 'Утро', label: 'Утро', block: 2, to: '/ad/playlist/%D0%A3%D1%82%D1%80%D0%BE' },
      { key: 'Вечер / акции', label: 'Вечер / акции', block: 3, to: '/ad/playlist/%D0%92%D0%B5%D1%87%D0%B5%D1%80%20%2F%20%D0%B0%D0%BA%D1%86%D0%B8%D0%B8' },
      { key: '', label: 'Без плейлиста', block: 1 },
    ])
  })

  it.each([
    ['no answer yet', undefined],
    ['no showings', {}],
  ])('gives no rows for %s', (_, map) => {
    expect(playlistRows(map, 'Без плейлиста')).toEqual([])
  })
})
