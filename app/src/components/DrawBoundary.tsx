// A part of the window that fails while it draws shows "Something went wrong." and "Try again" in
// its place, while the rest of the window goes on working. The failure goes to the console once.
import { Component, type ComponentChildren, type VNode } from 'preact';
import { fallbackText } from '../errors';
import { ErrorNote } from './states';

interface DrawBoundaryProps {
  children?: ComponentChildren;
  /** Holds the note where the failed part stood; a page by default. */
  frame?: (note: VNode) => VNode;
}

const pageFrame = (note: VNode) => <div class="page">{note}</div>;

export class DrawBoundary extends Component<DrawBoundaryProps, { failed: boolean }> {
  state = { failed: false };

  componentDidCatch(error: unknown) {
    console.error('drawing failed:', error);
    this.setState({ failed: true });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const frame = this.props.frame ?? pageFrame;
    return frame(<ErrorNote text={fallbackText} onRetry={() => this.setState({ failed: false })} />);
  }
}
