import type { SortKey } from './columns'

/**
 * Per-terminal lists of more elements than this are paged, sorted and filtered by the server;
 * shorter ones come whole and the table does all of it in the browser.
 */
export const serverPagingFrom = 500

/** What a server-side table asks for: its page, its page size and its sort. */
export interface TableOptions {
  page: number
  itemsPerPage: number
  sortBy: readonly SortKey[]
}

/** The list members of a request body (the server's limit, offset, sort and q). */
export interface ListMembers {
  limit: number
  offset?: number
  sort?: string
  q?: string
}

/** The members of a request that takes the list whole when it is short: longer ones are cut. */
export const wholeList: ListMembers = { limit: serverPagingFrom }

/**
 * The members asking for the table's page: its first sort key (the server sorts by one field,
 * ties by terminal id) as the server's field `path(key)`, descending with a leading "-"; a path
 * that begins with "-" orders the column as the field's reverse (an age as its time); a key
 * without a server field leaves the list in its own order. An empty search asks for no filter.
 */
export function pageMembers(
  options: TableOptions,
  search: string,
  path: (key: string) => string | undefined = (key) => key,
): ListMembers {
  const size = options.itemsPerPage > 0 ? options.itemsPerPage : serverPagingFrom
  const members: ListMembers = { limit: size, offset: Math.max(0, options.page - 1) * size }
  const first = options.sortBy[0]
  const field = first ? path(first.key) : undefined
  if (field) {
    const reversed = field.startsWith('-')
    const name = reversed ? field.slice(1) : field
    members.sort = (first.order === 'desc') !== reversed ? `-${name}` : name
  }
  if (search) members.q = search
  return members
}

/** Whether an answer's list is longer than a whole list may be, so the server pages it. */
export function pagedOnServer(answer: { total?: number } | null | undefined): boolean {
  return (answer?.total ?? 0) > serverPagingFrom
}
