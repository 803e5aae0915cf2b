import { render } from 'preact';
import './styles.css';

function Root() {
  return <div class="app">Brindlewick</div>;
}

render(<Root />, document.getElementById('root')!);
