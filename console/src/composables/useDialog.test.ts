import { describe, expect, it } from 'vitest'
import { ApiError } from '@/api/http'
import { errorWording, useDialog } from './useDialog'

describe('errorWording', () => {
  it.each([
    ['error.cash.exists.address', 'Касса с таким адресом уже существует', 'Касса с таким сетевым адресом уже существует'],
    ['error.internal', 'code=404, message=Not Found', 'Ошибка сервера: code=404, message=Not Found'],
    ['error.cashserver.internal', 'Нет доступа к базе', 'Ошибка кассового сервера: Нет доступа к базе'],
    ['error.cashserver.accessDenied', 'x', 'Пользователь не найден или недостаточно прав'],
    ['error.something.new', 'Новая ошибка сервера', 'Новая ошибка сервера'],
    ['error.cash', 'Часть кода', 'Часть кода'],
    ['unknown', 'Failed to fetch', 'Failed to fetch'],
  ])('%s shows the console wording or the server message', (code, message, text) => {
    expect(errorWording(new ApiError(code, message))).toBe(text)
  })

  it('a call that reached no server gets the console wording, never the transport message', () => {
    expect(errorWording(new ApiError('unknown', 'Failed to fetch', true))).toBe(
      'Нет связи с сервером. Проверьте сеть и повторите попытку.',
    )
  })
})

describe('useDialog', () => {
  it('a confirmation resolves with the button pressed, a new dialog cancels it', async () => {
    const { dialog, confirm, close, showError } = useDialog()
    const yes = confirm('Удалить кассу?', 'Действие необратимо', 'Удалить')
    expect(dialog).toMatchObject({ open: true, title: 'Удалить кассу?', text: 'Действие необратимо', confirmText: 'Удалить' })
    close(true)
    await expect(yes).resolves.toBe(true)

    const replaced = confirm('Удалить кассу?', 'Действие необратимо', 'Удалить')
    showError(new ApiError('error.cash.notFound', 'Касса не найдена'))
    await expect(replaced).resolves.toBe(false)
    expect(dialog).toMatchObject({ open: true, title: 'Ошибка', text: 'Касса не найдена', confirmText: 'Ок', resolve: null })
  })

  it('retry closes the dialog and makes the failed call again, once', () => {
    const { dialog, showError, retry } = useDialog()
    let calls = 0
    showError(new ApiError('unknown', 'Failed to fetch', true), () => calls++)
    expect(dialog.retry).not.toBeNull()
    retry()
    retry()
    expect(calls).toBe(1)
    expect(dialog.open).toBe(false)
  })
})
