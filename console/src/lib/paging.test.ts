import { describe, expect, it } from 'vitest'
import { pageMembers, pagedOnServer, serverPagingFrom, wholeList } from './paging'

describe('pageMembers', () => {
  const paths = (key: string) =>
    (({ name: 'name', sum: 'session.duration_sum', label: 'name', newest: '-newest' }) as Record<string, string>)[key]

  it.each([
    [{ page: 1, itemsPerPage: 10, sortBy: [] }, '', { limit: 10, offset: 0 }],
    [{ page: 3, itemsPerPage: 20, sortBy: [] }, '', { limit: 20, offset: 40 }],
    [{ page: 2, itemsPerPage: 50, sortBy: [{ key: 'name', order: 'asc' }] }, '', { limit: 50, offset: 50, sort: 'name' }],
    [
      { page: 1, itemsPerPage: 10, sortBy: [{ key: 'sum', order: 'desc' }] },
      'касса',
      { limit: 10, offset: 0, sort: '-session.duration_sum', q: 'касса' },
    ],
    // Only the first key is the server's; a column it cannot sort by keeps the list's order.
    [
      { page: 1, itemsPerPage: 10, sortBy: [{ key: 'label', order: 'desc' }, { key: 'sum', order: 'asc' }] },
      '',
      { limit: 10, offset: 0, sort: '-name' },
    ],
    [{ page: 1, itemsPerPage: 10, sortBy: [{ key: 'state', order: 'asc' }] }, '', { limit: 10, offset: 0 }],
    // An age column: the youngest first is the newest time first.
    [{ page: 1, itemsPerPage: 10, sortBy: [{ key: 'newest', order: 'asc' }] }, '', { limit: 10, offset: 0, sort: '-newest' }],
    [{ page: 1, itemsPerPage: 10, sortBy: [{ key: 'newest', order: 'desc' }] }, '', { limit: 10, offset: 0, sort: 'newest' }],
    // "All" rows a page: as many as a whole list holds.
    [{ page: 1, itemsPerPage: -1, sortBy: [] }, '', { limit: serverPagingFrom, offset: 0 }],
  ] as const)('%j with %j asks for %j', (options, search, members) => {
    expect(pageMembers(options, search, paths)).toEqual(members)
  })

  it('names the sort key itself by default', () => {
    expect(pageMembers({ page: 1, itemsPerPage: 10, sortBy: [{ key: 'store', order: 'asc' }] }, '')).toEqual({
      limit: 10,
      offset: 0,
      sort: 'store',
    })
  })
})

describe('pagedOnServer', () => {
  it.each([
    [undefined, false],
    [{}, false],
    [{ total: 3 }, false],
    [{ total: serverPagingFrom }, false],
    [{ total: serverPagingFrom + 1 }, true],
  ])('%j: %s', (answer, paged) => expect(pagedOnServer(answer)).toBe(paged))

  it('a whole list is one the server cuts only beyond the limit', () => {
    expect(wholeList).toEqual({ limit: serverPagingFrom })
  })
})
