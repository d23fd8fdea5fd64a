import { formatCell, type Column } from './columns'
import { Duration } from './duration'
import { formatDay, formatMinute } from './format'
import { wholeDays } from './period'

// Spreadsheet programs of Russian locales read ";" as the field separator and need the byte
// order mark to take the file as UTF-8.
const bom = '\uFEFF'
const separator = ';'

function field(text: string): string {
  return /[";\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text
}

// A text cell starting like a formula would be run by the spreadsheet: it is kept as text.
function safeText(text: string): string {
  return /^[=+\-@\t\r]/.test(text) ? `'${text}` : text
}

// Numbers as spreadsheets of Russian locales read them: a comma before the fraction, no
// grouping.
const number = new Intl.NumberFormat('ru-RU', { useGrouping: false, maximumFractionDigits: 3 })

// The unit of a column whose cells are numbers of it, named in the header.
const units: Partial<Record<Column['kind'], string>> = { duration: 'с', age: 'с', share: '%' }

/** A cell as a spreadsheet can compute with it: durations in seconds, shares in percent. */
function csvCell(kind: Column['kind'], value: unknown): string {
  if (value instanceof Duration && (kind === 'duration' || kind === 'age' || kind === 'auto')) {
    return number.format(value.ms / 1000)
  }
  if (kind === 'share' && typeof value === 'number') return number.format(value * 100)
  if (kind === 'text') return safeText(formatCell(kind, value))
  return formatCell(kind, value)
}

/**
 * The table as CSV: a header line of the column titles (with the unit of numeric columns),
 * then the rows, numbers as numbers so that a spreadsheet can add them up.
 */
export function csvText(columns: readonly Column[], rows: readonly Record<string, unknown>[]): string {
  const shown = columns.filter((c) => c.kind !== 'action')
  const line = (cells: string[]) => cells.map(field).join(separator)
  const title = (c: Column) => (units[c.kind] ? `${c.title}, ${units[c.kind]}` : c.title)
  const body = rows.map((row) => line(shown.map((c) => csvCell(c.kind, row[c.key]))))
  return bom + [line(shown.map(title)), ...body].join('\r\n') + '\r\n'
}

function periodPart(date: Date, whole: boolean): string {
  return whole ? formatDay(date) : formatMinute(date).replace(':', '-')
}

/**
 * "Title.csv", or with a period "Title 2024-05-03 — 2024-05-10.csv": calendar days when the
 * period covers whole local days, else local times to the minute ("2024-05-03 14-05").
 * Characters no file system takes are replaced.
 */
export function csvFileName(title: string, period?: { from: string; to: string }): string {
  let name = title
  if (period) {
    const [from, to] = [new Date(period.from), new Date(period.to)]
    const whole = wholeDays(from, to)
    name += ` ${periodPart(from, whole)} — ${periodPart(to, whole)}`
  }
  return `${name.replace(/[\\/:*?"<>|\r\n]+/g, '_').trim()}.csv`
}

/** Hands a text to the browser as a file to save. */
export function download(fileName: string, text: string, type = 'text/csv;charset=utf-8') {
  const url = URL.createObjectURL(new Blob([text], { type }))
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), 0)
}
