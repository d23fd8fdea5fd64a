import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { routes } from './index'

const router = createRouter({ history: createMemoryHistory(), routes })

function resolve(path: string) {
  const route = router.resolve(path)
  const target = route.matched[route.matched.length - 1]
  return { route, title: route.meta.title?.(route), unknown: target?.path === '/:unknown(.*)*' }
}

describe('routes', () => {
  it.each([
    ['/', 'Общая'],
    ['/cash', 'Список касс'],
    ['/alerts', 'Оповещения'],
    ['/cash/add', 'Добавить кассу'],
    ['/cash/add/multiple/cashserver', 'Добавить с КассаЦентр'],
    ['/cash/12', 'Касса 12'],
    ['/cash/12/edit', 'Редактирование'],
    ['/cash/12/ad', 'Реклама на кассе 12'],
    ['/cash/12/session', 'Сессии на кассе 12'],
    ['/ad/playlist/Утро', 'Утро'],
    ['/ad/Скидки%20дня', 'Скидки дня'],
    ['/ad/a/b', 'a/b'],
    ['/ad/playlist', 'playlist'],
    ['/intervention/help', 'Помощь покупателю'],
    ['/intervention/custom7', 'custom7'],
    ['/message/%D0%9D%D1%83%D0%B6%D0%BD%D0%B0%20%D0%BF%D0%BE%D0%BC%D0%BE%D1%89%D1%8C', 'Нужна помощь'],
    ['/message/50%25%20off%3F', '50% off?'],
  ])('%s has the title %s', (path, title) => {
    const r = resolve(path)
    expect(r.unknown).toBe(false)
    expect(r.title).toBe(title)
  })

  it.each(['/cash/0', '/cash/abc', '/cash/012', '/cash/-1', '/nothing', '/cash/5/unknown'])('%s matches no route', (path) => {
    const r = resolve(path)
    expect(r.unknown).toBe(true)
    expect(r.title).toBe('Неизвестная страница')
  })

  it.each([
    ['/access', '/intervention'],
    ['/attendant', '/intervention'],
    ['/cash/7/access', '/cash/7/intervention'],
    ['/cash/7/attendant', '/cash/7/intervention'],
  ])('%s leads to %s', (path, target) => {
    const route = router.resolve(path)
    const redirect = route.matched[route.matched.length - 1].redirect
    expect(typeof redirect === 'function' ? redirect(route as never, route as never) : redirect).toBe(target)
  })
})
