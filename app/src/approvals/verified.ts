// The verified copy of a request as the request view reads it: the integers that the native side
// handed over as digits become numbers again. Only the request view loads this.
import type { JsonObject } from '../lib';
import { memberOf, type ApprovalRequest } from './requests';

/** An integer that a double cannot hold exactly, kept as the text of its digits. */
export class WideInteger {
  constructor(readonly digits: string) {}
}

/** A step from a value down to one of its members: a member's name or an array's index. */
export type KeyStep = string | number;
export type KeyPath = readonly KeyStep[];

const integerDigits = /^-?\d+$/;

function isKeyPath(path: unknown): path is KeyPath {
  return Array.isArray(path) && path.every((step) => typeof step === 'string' || Number.isInteger(step));
}

/**
 * The value with each integer the native side handed over as its digits back as a number that
 * keeps them: the paths name where; a path that leads nowhere or to no digits changes nothing.
 */
export function withWideIntegers(value: unknown, paths: unknown): unknown {
  if (!Array.isArray(paths)) return value;
  let result = value;
  for (const path of paths) {
    if (isKeyPath(path) && path.length > 0) result = replacedAt(result, path, 0);
  }
  return result;
}

function replacedAt(value: unknown, path: KeyPath, at: number): unknown {
  if (at === path.length) return typeof value === 'string' && integerDigits.test(value) ? new WideInteger(value) : value;
  const step = path[at];
  if (Array.isArray(value) && typeof step === 'number' && step >= 0 && step < value.length) {
    const copy = [...value];
    copy[step] = replacedAt(value[step], path, at + 1);
    return copy;
  }
  if (value !== null && typeof value === 'object' && !Array.isArray(value) && typeof step === 'string' && Object.hasOwn(value, step)) {
    // defineProperty keeps a member named "__proto__" a member.
    const copy = { ...(value as JsonObject) };
    Object.defineProperty(copy, step, { value: replacedAt((value as JsonObject)[step], path, at + 1), enumerable: true, writable: true, configurable: true });
    return copy;
  }
  return value;
}

/** The verified request of a yeslane_request reply, its wide integers as `WideInteger`s. */
export function verifiedRequestOf(reply: unknown): ApprovalRequest | null {
  const request = withWideIntegers(memberOf(reply, 'request'), memberOf(reply, 'wide_integers'));
  return request !== null && typeof request === 'object' && !Array.isArray(request) ? (request as ApprovalRequest) : null;
}
