import { computed, ref, shallowRef, type Ref } from 'vue'
import type { SortKey } from '@/lib/columns'
import { pageMembers, pagedOnServer, wholeList, type ListMembers, type TableOptions } from '@/lib/paging'

/**
 * A per-terminal table whose list the server pages once it is long. Its requests first ask for
 * the list whole (at most serverPagingFrom elements); an answer whose total is longer turns the
 * table to the server's pages for as long as the list lives: then the requests carry the
 * table's page, sort and search (and `filters`), and each answer brings that page alone.
 * `path` names the server's field for a column, with a leading "-" where the column's ascending
 * order is the field's descending one (an age against a time); none: the column is not sorted
 * by the server. A table that knows its columns better may set `path` itself.
 */
export function createServerList(
  columnPath: (key: string) => string | undefined = (key) => key,
  sortBy: readonly SortKey[] = [],
) {
  const path = shallowRef(columnPath)
  const server = ref(false)
  const total = ref(0)
  const options = ref<TableOptions>({ page: 1, itemsPerPage: 10, sortBy }) as Ref<TableOptions>
  const search = ref('')
  /** Further members of the list's selection, sent while the server pages. */
  const filters = ref<Record<string, unknown>>({})
  const members = computed<ListMembers>(() =>
    server.value ? { ...pageMembers(options.value, search.value, path.value), ...filters.value } : wholeList,
  )
  /** Takes an answer's total; a long one turns the list to the server's pages. */
  function took(answer: { total?: number } | null | undefined) {
    total.value = answer?.total ?? 0
    if (!server.value && pagedOnServer(answer)) server.value = true
  }
  /** A new search shows its first page. */
  function searchFor(text: string) {
    search.value = text
    options.value = { ...options.value, page: 1 }
  }
  /** Whether the server can sort by the column. */
  const sortable = (key: string) => path.value(key) !== undefined
  return { server, total, options, search, filters, path, members, took, searchFor, sortable }
}

export type ServerList = ReturnType<typeof createServerList>
